/*
 * Pins down which names is_plain_file_name accepts, with one list that must pass and one that must
 * not. A name has to mean a single file in the current folder on both Windows and POSIX, so the
 * stricter rule wins wherever they differ.
 */
#include "sync/file_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrin::sync {
namespace {

// Several names sit just beside a refused one: "COM10" is past the reserved device numbers, and
// "x..y" has dots that are not a parent folder.
TEST(PlainFileName, AcceptsOrdinaryNames) {
    for (std::string name : {"base.pak", "a", "maps_02.pak", "Ñandú ünïcode.dat", ".hidden",
                             "COM10", "x..y", "data.download"}) {
        EXPECT_TRUE(is_plain_file_name(name)) << name;
    }
}

TEST(PlainFileName, RefusesNamesThatAreNotOneFileOnBothSystems) {
    using namespace std::string_literals;
    // Windows reserves device names in any case and with an extension, and drops a trailing dot or
    // space. The s suffix on the last entry keeps its embedded NUL; a plain literal would end
    // there and become "a", an accepted name.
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
                                            "a\0b"s};
    for (const std::string& name : names) {
        EXPECT_FALSE(is_plain_file_name(name)) << name;
    }
}

}  // namespace
}  // namespace kestrin::sync
