// The main window's kept size: the key file read back, damaged files refused,
// the size to open at kept within the window's minimum and the work area, and
// a save that replaces the last one.
#include "window_state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace tarnwell;

TEST(WindowState, ReadsBackWhatItWrites)
{
    for (auto const& state : { WindowState { 1000, 700, false }, WindowState { 1440, 900, true } })
        EXPECT_EQ(parse_window_state(window_state_text(state)), state);
}

TEST(WindowState, RefusesTextsThatHoldNoSize)
{
    struct Case {
        char const* why;
        char const* text;
    };
    for (auto const& [why, text] : std::vector<Case> {
             { "empty", "" },
             { "not a key file", "width=1000 height=700" },
             { "no height", "[window]\nwidth=1000\n" },
             { "not a number", "[window]\nwidth=wide\nheight=700\n" },
             { "zero", "[window]\nwidth=0\nheight=700\n" },
             { "negative", "[window]\nwidth=1000\nheight=-5\n" },
             { "beyond any screen", "[window]\nwidth=1000\nheight=99999999\n" },
             { "another group", "[other]\nwidth=1000\nheight=700\n" },
         })
        EXPECT_EQ(parse_window_state(text), std::nullopt) << why;
    // Without a readable flag the window is not maximized.
    EXPECT_EQ(parse_window_state("[window]\nwidth=900\nheight=650\nmaximized=perhaps\n"), (WindowState { 900, 650, false }));
}

TEST(WindowState, OpensAtTheSavedSizeWithinTheMinimumAndTheWorkArea)
{
    WindowState const fallback { 1200, 800, false };
    SizeBounds const bounds { .min_width = 800, .min_height = 600, .max_width = 1366, .max_height = 740 };
    struct Case {
        char const* why;
        std::optional<WindowState> saved;
        WindowState opened;
    };
    for (auto const& [why, saved, opened] : std::vector<Case> {
             { "nothing saved", std::nullopt, fallback },
             { "saved", WindowState { 1000, 700, false }, WindowState { 1000, 700, false } },
             { "below the minimum", WindowState { 500, 300, false }, WindowState { 800, 600, false } },
             { "saved on a larger screen", WindowState { 2560, 1400, true }, WindowState { 1366, 740, true } },
         })
        EXPECT_EQ(window_state_to_open(saved, fallback, bounds), opened) << why;
    // A work area GDK does not know bounds nothing.
    EXPECT_EQ(window_state_to_open(WindowState { 2560, 1400, false }, fallback, { .min_width = 800, .min_height = 600 }),
        (WindowState { 2560, 1400, false }));
}

TEST(WindowState, SavesUnderTheStateDirectoryAndReplacesTheLastSave)
{
    auto dir = std::filesystem::temp_directory_path() / ("tarnwell-window-" + std::to_string(getpid()));
    auto path = window_state_path(dir.string(), "tarnwell");
    EXPECT_EQ(path, (dir / "tarnwell" / "window.ini").string());
    EXPECT_EQ(load_window_state(path), std::nullopt);
    ASSERT_FALSE(save_window_state(path, { 1000, 700, false }).is_error());
    ASSERT_FALSE(save_window_state(path, { 1100, 720, true }).is_error());
    EXPECT_EQ(load_window_state(path), (WindowState { 1100, 720, true }));
    std::ofstream(path) << "[window]\nwidth=";
    EXPECT_EQ(load_window_state(path), std::nullopt);
    std::filesystem::remove_all(dir);

    // A state directory that cannot be made: an error, no crash.
    auto blocked = dir.string() + "-file";
    std::ofstream(blocked) << "a file where a directory should be";
    EXPECT_TRUE(save_window_state(window_state_path(blocked, "tarnwell"), { 1000, 700, false }).is_error());
    std::filesystem::remove(blocked);
}
