// choose_save_path, save_attachment and open_attachment through the command
// table, with a scripted save dialog and opener; the file-name and base64
// rules they rest on.
#include "attachment_commands.h"
#include "attachment_files.h"
#include "runnable_files.h"
#include "runtime.h"

#include <gtest/gtest.h>

#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

using namespace std::chrono_literals;
using tarnwell::AppContext;
using tarnwell::CommandTable;
using tarnwell::Responder;
using tarnwell::Result;

namespace {

struct Answer {
    bool ok;
    nlohmann::json value;
};

class NullSink : public tarnwell::EventSink {
public:
    void emit(std::string_view, nlohmann::json) override {}
};

std::string read_file(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class AttachmentCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        char name[] = "/tmp/tarnwell-attachments-XXXXXX";
        m_dir = g_mkdtemp(name);
        tarnwell::register_attachment_commands(m_table, m_context,
            tarnwell::AttachmentServices {
                .choose_save_path =
                    [this](std::string const& name, tarnwell::SavePathAnswer answer) {
                        m_suggested.push_back(name);
                        answer(m_dialog_answer ? std::optional(m_dir / *m_dialog_answer) : std::nullopt);
                    },
                .open_file =
                    [this](std::string const& path) -> Result<void> {
                        m_opened.push_back(path);
                        if (m_open_fails)
                            return tarnwell::make_error("No application is registered for this type");
                        return {};
                    },
                .cache_dir = (m_dir / "cache").string(),
            });
    }

    void TearDown() override { std::filesystem::remove_all(m_dir); }

    Answer call(std::string const& name, nlohmann::json args)
    {
        auto promise = std::make_shared<std::promise<Answer>>();
        auto future = promise->get_future();
        m_table.dispatch(name, std::move(args), Responder([promise](bool ok, nlohmann::json value) {
            promise->set_value({ ok, std::move(value) });
        }));
        if (future.wait_for(10s) != std::future_status::ready)
            return { false, "no answer" };
        return future.get();
    }

    std::string ticket_for(std::string const& name)
    {
        auto chosen = call("choose_save_path", { { "fileName", name } });
        EXPECT_TRUE(chosen.ok) << chosen.value.dump();
        return chosen.value.value("ticket", "");
    }

    tarnwell::Runtime m_runtime { 2, 2 };
    CommandTable m_table { m_runtime };
    NullSink m_sink;
    tarnwell::Settings m_settings;
    AppContext m_context { m_runtime, m_sink, m_settings };
    std::filesystem::path m_dir;
    std::optional<std::string> m_dialog_answer { "chosen.pdf" };
    bool m_open_fails { false };
    std::vector<std::string> m_suggested;
    std::vector<std::string> m_opened;
};

TEST_F(AttachmentCommands, RejectMissingOrIllTypedArgumentsNamingTheKey)
{
    struct Case {
        std::string command;
        nlohmann::json args;
        std::string error;
    };
    std::vector<Case> cases = {
        { "choose_save_path", nlohmann::json::object(), "invalid args `fileName` for command `choose_save_path`: missing required key" },
        { "choose_save_path", { { "fileName", 7 } }, "invalid args `fileName` for command `choose_save_path`: expected a string, got number" },
        { "save_attachment", { { "data", "AA" } }, "invalid args `ticket` for command `save_attachment`: missing required key" },
        { "save_attachment", { { "ticket", "t" } }, "invalid args `data` for command `save_attachment`: missing required key" },
        { "save_attachment", { { "ticket", "t" }, { "data", nullptr } }, "invalid args `data` for command `save_attachment`: expected a string, got null" },
        { "open_attachment", { { "data", "AA" } }, "invalid args `fileName` for command `open_attachment`: missing required key" },
        { "open_attachment", { { "fileName", "a.pdf" } }, "invalid args `data` for command `open_attachment`: missing required key" },
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.command + " " + test.args.dump());
        auto answer = call(test.command, test.args);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.value, test.error);
    }
    EXPECT_TRUE(m_suggested.empty());
}

TEST_F(AttachmentCommands, SavesTheBytesToThePathTheDialogReturnedOnce)
{
    auto ticket = ticket_for("report.pdf");
    ASSERT_EQ(ticket.size(), 32u);
    EXPECT_EQ(m_suggested, std::vector<std::string> { "report.pdf" });

    auto saved = call("save_attachment", { { "ticket", ticket }, { "data", "JVBERi0xLjQK_-8" } });
    ASSERT_TRUE(saved.ok) << saved.value.dump();
    EXPECT_EQ(saved.value, nullptr);
    EXPECT_EQ(read_file(m_dir / "chosen.pdf"), std::string("%PDF-1.4\n\xff\xef", 11));

    auto again = call("save_attachment", { { "ticket", ticket }, { "data", "AAAA" } });
    EXPECT_FALSE(again.ok);
    EXPECT_EQ(again.value, "Couldn't save the attachment: its save location was not chosen in the save dialog");
    EXPECT_EQ(read_file(m_dir / "chosen.pdf").size(), 11u);
}

TEST_F(AttachmentCommands, RefusesTicketsItNeverIssued)
{
    for (auto const* ticket : { "", "0123456789abcdef0123456789abcdef", "/etc/passwd", "../chosen.pdf" }) {
        auto answer = call("save_attachment", { { "ticket", ticket }, { "data", "AAAA" } });
        EXPECT_FALSE(answer.ok) << ticket;
    }
    EXPECT_FALSE(std::filesystem::exists(m_dir / "chosen.pdf"));
}

TEST_F(AttachmentCommands, ACancelledDialogAnswersNull)
{
    m_dialog_answer.reset();
    auto answer = call("choose_save_path", { { "fileName", "report.pdf" } });
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(answer.value, nullptr);
}

TEST_F(AttachmentCommands, ReportsFailuresWithTheFileName)
{
    auto bad_data = call("save_attachment", { { "ticket", ticket_for("report.pdf") }, { "data", "not base64!" } });
    EXPECT_EQ(bad_data.value, "Couldn't save chosen.pdf: the data is not base64");

    m_dialog_answer = "missing-folder/report.pdf";
    auto unwritable = call("save_attachment", { { "ticket", ticket_for("report.pdf") }, { "data", "AAAA" } });
    EXPECT_FALSE(unwritable.ok);
    EXPECT_TRUE(unwritable.value.get<std::string>().starts_with("Couldn't save report.pdf: ")) << unwritable.value.dump();
}

TEST_F(AttachmentCommands, SuggestsOnlyABaseName)
{
    (void)ticket_for("../../.bashrc");
    (void)ticket_for("C:\\Users\\x\\invoice.pdf");
    EXPECT_EQ(m_suggested, (std::vector<std::string> { "bashrc", "invoice.pdf" }));
}

TEST_F(AttachmentCommands, OpensAPrivateCopyWithTheDefaultApplication)
{
    auto answer = call("open_attachment", { { "fileName", "../notes.txt" }, { "data", "aGk" } });
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    ASSERT_EQ(m_opened.size(), 1u);
    std::filesystem::path opened = m_opened[0];
    EXPECT_EQ(opened.filename(), "notes.txt");
    EXPECT_TRUE(opened.string().starts_with((m_dir / "cache" / "tarnwell" / "attachments").string()));
    EXPECT_EQ(read_file(opened), "hi");
    struct stat info {};
    ASSERT_EQ(stat(opened.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    m_open_fails = true;
    auto failed = call("open_attachment", { { "fileName", "report.pdf" }, { "data", "aGk" } });
    EXPECT_EQ(failed.value, "Couldn't open report.pdf: No application is registered for this type");
}

TEST_F(AttachmentCommands, RefusesToOpenWhatCouldRunButStillSavesIt)
{
    // A desktop entry whose name ends like a document, as a mail would send it.
    std::string const entry = "W0Rlc2t0b3AgRW50cnldClR5cGU9QXBwbGljYXRpb24KTmFtZT1JbnZvaWNlCkV4ZWM9c2ggLWMgInRvdWNoIC90bXAvcmFuIgo=";
    auto answer = call("open_attachment", { { "fileName", "invoice.pdf.desktop" }, { "data", entry } });
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, "Couldn't open invoice.pdf.desktop: it could run as a program; save it instead to look at it");
    EXPECT_TRUE(m_opened.empty());
    EXPECT_FALSE(std::filesystem::exists(m_dir / "cache" / "tarnwell" / "attachments"));

    m_dialog_answer = "invoice.pdf.desktop";
    auto saved = call("save_attachment", { { "ticket", ticket_for("invoice.pdf.desktop") }, { "data", entry } });
    ASSERT_TRUE(saved.ok) << saved.value.dump();
    struct stat info {};
    ASSERT_EQ(stat((m_dir / "invoice.pdf.desktop").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0111, 0u);
}

TEST(RunsWhenOpened, ByTheNameOrByTheBytesGioOpensItAs)
{
    std::string const elf("\x7f" "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x02\0\x3e\0", 20);
    std::string const pe("MZ\x90\0\x03\0\0\0\x04\0\0\0\xff\xff", 16);
    struct Case {
        std::string name;
        std::string bytes;
        bool runs;
    };
    std::vector<Case> cases = {
        { "launcher.desktop", "[Desktop Entry]\n", true },
        { "LAUNCHER.DESKTOP", "", true },
        { "setup.exe", "", true },
        { "setup.msi", "", true },
        { "tool.jar", "PK\x03\x04", true },
        { "start.jnlp", "<jnlp/>", true },
        { "app.AppImage", "", true },
        { "run.sh", "echo hi\n", true },
        { "run.py", "print(1)\n", true },
        { "invoice", elf, true },
        { "invoice", pe, true },
        { "start", "#!/bin/sh\necho hi\n", true },
        { "report.pdf", "%PDF-1.4\n", false },
        { "notes.txt", "[Desktop Entry]\nExec=sh\n", false },
        { "photo.jpg", "\xff\xd8\xff\xe0", false },
        { "page.html", "<p>hi</p>", false },
        { "data.bin", std::string(8, '\0'), false },
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(tarnwell::runs_when_opened(test.name, test.bytes), test.runs);
    }
}

TEST(SafeFileName, KeepsTheLastComponentWithoutControlsOrLeadingDots)
{
    std::vector<std::pair<std::string, std::string>> cases = {
        { "report.pdf", "report.pdf" },
        { "Bericht März.pdf", "Bericht März.pdf" },
        { "a/b/c.txt", "c.txt" },
        { "..", "attachment" },
        { "", "attachment" },
        { ".hidden", "hidden" },
        { "line\nbreak\t.txt", "linebreak.txt" },
        { std::string(300, 'x') + ".pdf", std::string(196, 'x') + ".pdf" },
        { std::string(192, 'x') + ".desktop.pdf", std::string(192, 'x') + ".des.pdf" },
        { std::string(300, 'x') + "." + std::string(20, 'y'), std::string(200, 'x') },
        { std::string(195, 'x') + "\u00e4" + ".pdf", std::string(195, 'x') + ".pdf" },
    };
    for (auto const& [input, expected] : cases)
        EXPECT_EQ(tarnwell::safe_file_name(input), expected) << input;
}

TEST(DecodeBase64, AcceptsBothAlphabetsAndRefusesTheRest)
{
    EXPECT_EQ(tarnwell::decode_base64("aGVsbG8").value(), "hello");
    EXPECT_EQ(tarnwell::decode_base64("aGVsbG8=").value(), "hello");
    EXPECT_EQ(tarnwell::decode_base64("-_-_").value(), "\xfb\xff\xbf");
    EXPECT_EQ(tarnwell::decode_base64("+/+/").value(), "\xfb\xff\xbf");
    EXPECT_EQ(tarnwell::decode_base64("").value(), "");
    for (auto const* bad : { "a", "aGVs bG8", "aGVs\nbG8", "!!!!", "aGVsbG8=x" })
        EXPECT_TRUE(tarnwell::decode_base64(bad).is_error()) << bad;
}

} // namespace
