// File stamps: what tells a file's contents apart without reading them, and when a stamp is settled
// enough for a cache to keep what it read.
#include "common/filestamp.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

namespace {

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The stamp of the file once its last change is far enough behind the clock (a few tens of
// milliseconds on a file system that keeps fractions of a second).
std::optional<FileStamp> SettledStamp(const std::string& path) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        std::optional<FileStamp> stamp = StampOfRegularFile(path);
        if (!stamp || stamp->settled || std::chrono::steady_clock::now() > give_up) return stamp;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

TEST(FileStamp, OnlyARegularFileHasOne) {
    WriteText("plain.txt", "12345");
    mkdir("folder", 0755);
    ASSERT_EQ(symlink("plain.txt", "link.txt"), 0);
    const std::optional<FileStamp> plain = StampOfRegularFile("plain.txt");
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->size, 5);
    EXPECT_FALSE(StampOfRegularFile("missing.txt").has_value());
    EXPECT_FALSE(StampOfRegularFile("folder").has_value());
    EXPECT_FALSE(StampOfRegularFile("").has_value());
    // A link stands for the file it names.
    const std::optional<FileStamp> linked = StampOfRegularFile("link.txt");
    ASSERT_TRUE(linked.has_value());
    EXPECT_TRUE(linked->SameFileAs(*plain));
}

// Once a stamp is settled, any change shows in the next: the same bytes written again in place, other
// bytes of the same length, or another file of the same contents put in its place.
TEST(FileStamp, AnyChangeAfterASettledStampShows) {
    WriteText("list.xml", "<a>alpha</a>");
    const std::optional<FileStamp> first = SettledStamp("list.xml");
    ASSERT_TRUE(first && first->settled);
    EXPECT_TRUE(StampOfRegularFile("list.xml")->SameFileAs(*first));

    WriteText("list.xml", "<a>bravo</a>");
    const std::optional<FileStamp> rewritten = SettledStamp("list.xml");
    ASSERT_TRUE(rewritten && rewritten->settled);
    EXPECT_EQ(rewritten->inode, first->inode);
    EXPECT_EQ(rewritten->size, first->size);
    EXPECT_FALSE(rewritten->SameFileAs(*first));

    WriteText("list.xml", "<a>bravo</a>");
    const std::optional<FileStamp> same_bytes = StampOfRegularFile("list.xml");
    ASSERT_TRUE(same_bytes.has_value());
    EXPECT_FALSE(same_bytes->SameFileAs(*rewritten));

    const std::optional<FileStamp> before_rename = SettledStamp("list.xml");
    WriteText("new.xml", "<a>bravo</a>");
    ASSERT_EQ(std::rename("new.xml", "list.xml"), 0);
    EXPECT_FALSE(StampOfRegularFile("list.xml")->SameFileAs(*before_rename));
}

TEST(FileStamp, ASettledStampLiesAClockTickBehindItsChange) {
    struct Case {
        const char* name;
        int64_t changed_seconds, changed_nanoseconds;
        int64_t now_seconds, now_nanoseconds;
        bool settled;
    } const cases[] = {
        {"changed in this very tick", 1000, 500000000, 1000, 500000000, false},
        {"a little under 20 ms ago", 1000, 500000000, 1000, 519999999, false},
        {"20 ms ago", 1000, 500000000, 1000, 520000000, true},
        {"20 ms ago across a second", 1000, 990000000, 1001, 10000000, true},
        {"whole seconds, one second ago", 1000, 0, 1001, 0, false},
        {"whole seconds, a little under two seconds ago", 1000, 0, 1001, 999999999, false},
        {"whole seconds, two seconds ago", 1000, 0, 1002, 0, true},
        {"changed after the clock", 1000, 500000000, 999, 0, false},
        {"long ago", 0, 1, 1700000000, 0, true},
    };
    for (const Case& c : cases) {
        FileStamp stamp;
        stamp.changed_seconds = c.changed_seconds;
        stamp.changed_nanoseconds = c.changed_nanoseconds;
        EXPECT_EQ(ChangedLongEnoughBefore(stamp, c.now_seconds, c.now_nanoseconds), c.settled) << c.name;
    }
}

}  // namespace
