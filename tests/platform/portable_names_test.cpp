#include "platform/portable_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrin::platform {
namespace {

TEST(PortableName, AcceptsOrdinaryNames) {
    for (const std::string& name : std::vector<std::string>{
             "base.pak", "a", "maps_02.pak", "Ñandú ünïcode.dat", ".hidden", "COM10", "x..y",
             "data.download", "Sonidos del bosque.pak", std::string(255, 'a')}) {
        EXPECT_TRUE(is_portable_name(name)) << name;
    }
}

TEST(PortableName, RefusesNamesThatAreNotOneFileOnBothSystems) {
    using namespace std::string_literals;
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

TEST(PortableName, MessagesCannotBreakALine) {
    EXPECT_EQ(name_for_message("a\nb\x7f"
                               "c"),
              "a?b?c");
}

}  // namespace
}  // namespace kestrin::platform
