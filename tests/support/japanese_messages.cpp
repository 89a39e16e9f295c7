// The unit tests below the window check the texts of today, which Japanese
// users read; the catalog's own tests choose each language themselves.
#include <gtest/gtest.h>

#include "messages/messages.h"

namespace {

class JapaneseMessages : public testing::Environment {
public:
    void SetUp() override { messages::use_language("ja"); }
};

const testing::Environment* const pinned = testing::AddGlobalTestEnvironment(new JapaneseMessages);

}  // namespace
