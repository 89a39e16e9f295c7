#include "settings/errors.h"

#include "messages/messages.h"
#include "platform/os_error.h"

namespace settings {

// Codes 2 to 5 and 32 are matched by number, the program's own 100, 101 and 106 by constant; any
// other code, 112 aside, gets the general message with its number.
std::string io_error_message(int code) {
    using messages::Text;
    switch (code) {
    case 2: return messages::text(Text::IoFileNotFound);
    case 3: return messages::text(Text::IoPathNotFound);
    case 4: return messages::text(Text::IoTooManyOpenFiles);
    case 5: return messages::text(Text::IoAccessDenied);
    case 32: return messages::text(Text::IoSharingViolation);
    case kIoReadPastEnd: return messages::text(Text::IoReadPastEnd);
    case kIoDiskFull: return messages::text(Text::IoDiskFull);
    case kIoInvalidNumber: return messages::text(Text::IoInvalidNumber);
    case 112: return messages::text(Text::IoSystemDiskFull);
    default: return messages::text(Text::IoOther, {std::to_string(code)});
    }
}

// Delegates to the private constructor with the table's message for the code.
IoError::IoError(int code) : IoError(code, io_error_message(code)) {}

IoError IoError::from_os(int os_error) {
    // A system error that io_code_of maps is raised under the mapped code and its table message.
    if (const auto code = platform::io_code_of(os_error)) return IoError(*code);
    // An error with no code of its own keeps the system's number, whatever
    // message that number would have in the table.
    return IoError(os_error, messages::text(messages::Text::IoOther, {std::to_string(os_error)}));
}

DivisionError::DivisionError() : Error(messages::text(messages::Text::DivisionByZero)) {}

CreateDirectoryError::CreateDirectoryError() : Error(messages::text(messages::Text::CannotCreateFolder)) {}

}  // namespace settings
