#pragma once

#include "messages/messages.h"

namespace messages {

// One table per language, each in a file of its own.
extern const Table kEnglish;
extern const Table kJapanese;

}  // namespace messages
