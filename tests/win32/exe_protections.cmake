# Checks the protections in the header of a built Windows program, read by
# objdump on the host:  cmake -DOBJDUMP=<objdump> -DEXE=<program> -P <this file>
execute_process(COMMAND "${OBJDUMP}" -p "${EXE}"
  RESULT_VARIABLE code OUTPUT_VARIABLE dump ERROR_VARIABLE errors)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${EXE} failed: ${errors}")
endif()

set(missing "")
# A row: what the protection does, and what objdump prints when it is there.
macro(expect what pattern)
  if(NOT dump MATCHES "${pattern}")
    string(APPEND missing "\n  ${what}")
  endif()
endmacro()

expect("may load at any base (DYNAMIC_BASE)"
  "\nDllCharacteristics[^\n]*\n(\t+[A-Z_]+\n)*\t+DYNAMIC_BASE\n")
expect("keeps the base relocations that moving it needs (.reloc)"
  "\nEntry 5 [0-9a-f]+ 0*[1-9a-f][0-9a-f]* Base Relocation Directory")
expect("keeps data out of execution (NX_COMPAT)"
  "\nDllCharacteristics[^\n]*\n(\t+[A-Z_]+\n)*\t+NX_COMPAT\n")

if(missing)
  message(FATAL_ERROR "${EXE} lacks:${missing}")
endif()
