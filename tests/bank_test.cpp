#include "plugin/velnor.h"

#include "tests/fake_host.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

intptr_t VSTCALLBACK quietHost(AEffect*, int32_t opcode, int32_t, intptr_t, void*, float)
{
    return opcode == audioMasterVersion ? 2400 : 0;
}

} // namespace

TEST(ProgramBank, NewEffectHasFactoryPrograms)
{
    auto effect = std::make_unique<VELNOR>(quietHost);
    EXPECT_STREQ(effect->bank.programName[0], "001 Default");
    EXPECT_STREQ(effect->bank.programName[6], "007 Truu");
    EXPECT_STREQ(effect->bank.programName[7], "008 default");
    EXPECT_STREQ(effect->bank.volumeText[0], "4");
    EXPECT_STREQ(effect->bank.volumeText[7], "2");
}
