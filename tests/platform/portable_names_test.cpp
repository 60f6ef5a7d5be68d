/*
 * Checks file-name rules against tables of good and bad names: one rule for names that work on
 * both systems, and one for the system the test runs on. On Windows the second must give the same
 * answer as the first, so a change to the shared rule shows up in both tests. Refused names reach
 * the failure text through name_for_message, since some hold control bytes or broken UTF-8.
 */
#include "platform/portable_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/target.h"

namespace kestrin::platform {
namespace {

// The 255-byte name is the longest accepted; the next test refuses 256. COM10 passes while
// Com1.dat fails, so a device name must match in full up to the dot, not as a prefix.
TEST(PortableName, AcceptsOrdinaryNames) {
    for (const std::string& name : std::vector<std::string>{
             "base.pak", "a", "maps_02.pak", "Ñandú ünïcode.dat", ".hidden", "COM10", "x..y",
             "data.download", "Sonidos del bosque.pak", std::string(255, 'a')}) {
        EXPECT_TRUE(is_portable_name(name)) << name;
    }
}

TEST(PortableName, RefusesNamesThatAreNotOneFileOnBothSystems) {
    using namespace std::string_literals;
    // The s suffix on "a\0b" keeps all three bytes; a plain literal would end at the NUL and test
    // the ordinary name "a". "\xC3(" is broken UTF-8, because 0xC3 needs a continuation byte after
    // it.
    const std::vector<std::string> names = {""s,
                                            ".",
                                            "..",
                                            "/etc/passwd",
                                            "../base.pak",
                                            "maps/base.pak",
                                            "..\\base.pak",
                                            "maps\\base.pak",
                                            "C:base.pak",
                                            "C:\\x.pak",
                                            "base.pak:stream",
                                            "a\tb",
                                            "x\x7f",
                                            "bad?.pak",
                                            "a*b",
                                            "a<b",
                                            "a>b",
                                            "a|b",
                                            "a\"b",
                                            "base.",
                                            "base ",
                                            "CON",
                                            "nul.pak",
                                            "Com1.dat",
                                            "lpt9",
                                            "a\0b"s,
                                            "\xC3(",
                                            std::string(256, 'a')};
    for (const std::string& name : names) {
        EXPECT_FALSE(is_portable_name(name)) << name_for_message(name);
    }
}

// What this system can store: Windows' rule on Windows; elsewhere the names
// only Windows refuses are ordinary, and what is not one plain file name
// still fails.
TEST(LocalName, IsWindowsRuleOnWindowsAndPlainNamesElsewhere) {
    using namespace std::string_literals;
    for (const std::string& name :
         {"base.pak"s, "Ñandú.dat"s, "C:base.pak"s, "base.pak:stream"s, "aux"s, "nul.pak"s,
          "base."s, "base "s, "a<b>"s, "bad?.pak"s, "a|b"s, "a\"b"s, "a*b"s}) {
        // For "base.pak:stream" this expects true off Windows, and on Windows the false that
        // is_portable_name gives.
        EXPECT_EQ(is_local_name(name), IS_WINDOWS ? is_portable_name(name) : true) << name;
    }
    // These fail whatever IS_WINDOWS says, the backslash path included.
    for (const std::string& name : {""s, "."s, ".."s, "maps/base.pak"s, "..\\base.pak"s, "a\tb"s,
                                    "x\x7f"s, "a\0b"s, "\xC3("s, std::string(256, 'a')}) {
        EXPECT_FALSE(is_local_name(name)) << name_for_message(name);
    }
}

TEST(PortableName, MessagesCannotBreakALine) {
    // The literal is split because c is a hex digit and would otherwise join the \x7f escape.
    EXPECT_EQ(name_for_message("a\nb\x7f"
                               "c"),
              "a?b?c");
}

}  // namespace
}  // namespace kestrin::platform
