# The Windows test programs, run under Wine.

# GoogleTest from Debian's source package, built with the cross compiler.
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(TARVO_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources")
add_subdirectory(${TARVO_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

set(WINE_PREFIX ${CMAKE_BINARY_DIR}/wineprefix)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/win32/wine-run.in ${CMAKE_BINARY_DIR}/wine-run
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE
  @ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)

# Listed when CTest runs, not at build time: Wine starts only for the tests.
# LC_ALL=ja_JP.UTF-8 gives Wine code page 932, the one the program is made for.
function(tarvo_wine_tests target)
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
    PROPERTIES TIMEOUT 120 ENVIRONMENT "LC_ALL=ja_JP.UTF-8" ${ARGN})
endfunction()

add_executable(unit_tests ${unit_test_sources})
target_include_directories(unit_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(unit_tests PRIVATE tarvo_form tarvo_headless GTest::gtest_main)
tarvo_wine_tests(unit_tests)

# The stored files' code page and the date formats, under the Japanese locale
# (code page 932) and under US English (1252).
add_executable(user_locale_tests win32/user_locale_test.cpp)
target_include_directories(user_locale_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(user_locale_tests PRIVATE tarvo_backup GTest::gtest_main)
tarvo_wine_tests(user_locale_tests TEST_SUFFIX .ja)
gtest_discover_tests(user_locale_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 TEST_SUFFIX .en
  PROPERTIES TIMEOUT 120 ENVIRONMENT "LC_ALL=en_US.UTF-8")

# The Windows platform layer itself, on real files: on Wine's own drives, and
# on a FAT and an exFAT disk where the host lets them be mounted.
set(TARVO_TEST_DISKS ${CMAKE_BINARY_DIR}/disks)
add_test(NAME Win32Disks.Mount COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/win32/disks.sh mount ${TARVO_TEST_DISKS})
add_test(NAME Win32Disks.Unmount COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/win32/disks.sh unmount ${TARVO_TEST_DISKS})
set_tests_properties(Win32Disks.Mount PROPERTIES FIXTURES_SETUP win32_disks TIMEOUT 60)
set_tests_properties(Win32Disks.Unmount PROPERTIES FIXTURES_CLEANUP win32_disks TIMEOUT 60)

# Holds a file open for a while, as another program may.
add_executable(win32_hold_file win32/hold_file.cpp)
target_link_options(win32_hold_file PRIVATE -municode)

add_executable(win32_platform_tests win32/folder_test.cpp win32/filesystem_test.cpp win32/copy_test.cpp
  win32/disk_test.cpp win32/mounts_test.cpp win32/own_files_test.cpp)
target_include_directories(win32_platform_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(win32_platform_tests PRIVATE TARVO_HOLD_FILE="$<TARGET_FILE:win32_hold_file>"
  TARVO_TEST_DISKS="${TARVO_TEST_DISKS}")
target_link_libraries(win32_platform_tests PRIVATE tarvo_backup GTest::gtest_main)
add_dependencies(win32_platform_tests win32_hold_file)
tarvo_wine_tests(win32_platform_tests FIXTURES_REQUIRED win32_disks)

# The native main window and its folder dialog, on Wine's null display.
add_executable(win32_window_tests win32/window_test.cpp win32/folder_dialog_test.cpp)
target_include_directories(win32_window_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(win32_window_tests PRIVATE tarvo_form tarvo_win32_window GTest::gtest_main)
# One at a time: the active window and the focus are the desktop's.
tarvo_wine_tests(win32_window_tests RESOURCE_LOCK wine_desktop)

# The built tarvo.exe end to end, started as Windows starts a program.
add_executable(win32_program_tests win32/program_test.cpp)
target_include_directories(win32_program_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(win32_program_tests PRIVATE TARVO_EXE="$<TARGET_FILE:tarvo>")
target_link_libraries(win32_program_tests PRIVATE tarvo_backup GTest::gtest_main)
add_dependencies(win32_program_tests tarvo)
tarvo_wine_tests(win32_program_tests RESOURCE_LOCK wine_desktop)

# A changed file's staging folder held by another program at a run's close.
add_executable(win32_staging_tests win32/staging_test.cpp)
target_include_directories(win32_staging_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(win32_staging_tests PRIVATE TARVO_EXE="$<TARGET_FILE:tarvo>")
target_link_libraries(win32_staging_tests PRIVATE tarvo_backup GTest::gtest_main)
add_dependencies(win32_staging_tests tarvo)
tarvo_wine_tests(win32_staging_tests RESOURCE_LOCK wine_desktop)

# The protections in tarvo.exe's header, read by objdump on the host.
add_test(NAME Win32Exe.Protections
  COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DEXE=$<TARGET_FILE:tarvo>
          -P ${CMAKE_CURRENT_SOURCE_DIR}/win32/exe_protections.cmake)

# The order flush, move, log line of tarvo.exe's copies, traced on the host.
add_test(NAME Win32Exe.FlushedThenPlacedThenLogged
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/win32/flush_order.sh $<TARGET_FILE:tarvo> ${CMAKE_BINARY_DIR}/wine-run
          ${WINE_PREFIX})
set_tests_properties(Win32Exe.FlushedThenPlacedThenLogged PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120
  ENVIRONMENT "LC_ALL=ja_JP.UTF-8")

# Two source names that differ only in case, which Wine's drives fold.
add_test(NAME Win32Exe.NamesDifferingInCase
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/win32/fold_names.sh $<TARGET_FILE:tarvo> ${CMAKE_BINARY_DIR}/wine-run)
# In English, the language of the lines it expects: its names are ASCII.
set_tests_properties(Win32Exe.NamesDifferingInCase PROPERTIES TIMEOUT 120 ENVIRONMENT "LC_ALL=en_US.UTF-8"
  RESOURCE_LOCK wine_desktop)

# The window, its boxes and its folder dialog in the user's interface
# language, which Wine takes from the host locale; in English also in a prefix
# of its own whose fontconfig lists only Wine's own fonts (fonts-wine), so
# that no Japanese face of the host can be found. One test per language, each
# running them all.
add_executable(win32_language_tests win32/language_test.cpp)
target_include_directories(win32_language_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(win32_language_tests PRIVATE tarvo_form tarvo_win32_window GTest::gtest_main)
set(TARVO_WINE_FONT_FOLDER /usr/share/wine/fonts CACHE PATH "Wine's own fonts, from Debian's fonts-wine")
file(WRITE ${CMAKE_BINARY_DIR}/wine-fonts-only.conf
  "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
  "<fontconfig><dir>${TARVO_WINE_FONT_FOLDER}</dir>"
  "<cachedir>${CMAKE_BINARY_DIR}/wine-fonts-only-cache</cachedir></fontconfig>\n")
foreach(run Japanese English EnglishWithoutJapaneseFonts JapaneseInterfaceOnAnotherCodePage)
  add_test(NAME Win32Language.${run} COMMAND ${CMAKE_BINARY_DIR}/wine-run $<TARGET_FILE:win32_language_tests>)
  set_tests_properties(Win32Language.${run} PROPERTIES TIMEOUT 180 RESOURCE_LOCK wine_desktop)
endforeach()
set_tests_properties(Win32Language.Japanese PROPERTIES ENVIRONMENT "LC_ALL=ja_JP.UTF-8;TARVO_TEST_LANGUAGE=ja")
set_tests_properties(Win32Language.English PROPERTIES ENVIRONMENT "LC_ALL=en_US.UTF-8;TARVO_TEST_LANGUAGE=en")
# A Japanese interface where programs like this one get another code page:
# the Japanese texts could be neither stored nor drawn, so English.
set_tests_properties(Win32Language.JapaneseInterfaceOnAnotherCodePage PROPERTIES ENVIRONMENT
  "LC_ALL=;LANG=en_US.UTF-8;LC_MESSAGES=ja_JP.UTF-8;TARVO_TEST_LANGUAGE=en")
set_tests_properties(Win32Language.EnglishWithoutJapaneseFonts PROPERTIES ENVIRONMENT
  "LC_ALL=en_US.UTF-8;TARVO_TEST_LANGUAGE=en;FONTCONFIG_FILE=${CMAKE_BINARY_DIR}/wine-fonts-only.conf;TARVO_WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix-wine-fonts")
