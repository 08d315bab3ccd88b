// Downloads of the platform pages: which may start without the user, the destination chosen
// when the web view proposes none, the names the messages announce, and the downloads in
// flight, each known by the identity the layer gives it.
#include "shell/downloads.hpp"

#include <cstdint>
#include <map>

#include "shell/page_alert.hpp"
#include "shell_test_support.hpp"
#include "url/text.hpp"

namespace zano::shell::testing {
namespace {

using platform::DownloadEvent;

// The expected alert scripts are built with the same page_alert_script, so tests compare whole
// scripts and the French texts must match exactly.
std::string started(const std::string& name) {
    return page_alert_script(AlertKind::Info, "Téléchargement de « " + name + " » dans votre dossier Téléchargements…");
}
std::string saved(const std::string& name) {
    return page_alert_script(AlertKind::Success, "« " + name + " » est enregistré dans Téléchargements.");
}
std::string failed(const std::string& name) {
    return page_alert_script(AlertKind::Error, "Le téléchargement de « " + name + " » a échoué.");
}

// Unless a case says otherwise, each download comes from a click of its own.
DownloadEvent download(DownloadEvent::Kind kind, const std::string& url, std::uint64_t id = 0) {
    DownloadEvent event;
    event.kind = kind;
    event.id = id;
    event.url = url;
    event.gesture = platform::UserGesture::fresh(platform::UserGesture::Where::MainFrame);
    return event;
}

class DownloadsTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        // The downloads folder used for relative or empty proposals, and the temporary folder used
        // when that one is unavailable.
        app_->set_dir(platform::StandardDir::Downloads, std::filesystem::path("/home/anne/Téléchargements"));
        app_->set_dir(platform::StandardDir::Temp, std::filesystem::path("/tmp"));
        ASSERT_TRUE(open_platform_at(*app_, std::nullopt));
    }

    // Fires one event in "main"; returns the handler's answer and the scripts it posted.
    std::pair<bool, std::vector<std::string>> fire(DownloadEvent& event) {
        const auto before = app_->scripts(kMainLabel).size();
        const auto answer = app_->fire_download(kMainLabel, event);
        EXPECT_TRUE(answer.has_value());
        auto scripts = app_->scripts(kMainLabel);
        scripts.erase(scripts.begin(), scripts.begin() + static_cast<std::ptrdiff_t>(before));
        return {answer.value_or(false), scripts};
    }
    // The handler may rewrite event.destination, so the final value is copied out through the
    // pointer when one is given.
    std::pair<bool, std::vector<std::string>> request(std::uint64_t id, const std::string& url,
                                                      std::filesystem::path proposed,
                                                      std::filesystem::path* destination = nullptr) {
        DownloadEvent event = download(DownloadEvent::Kind::Requested, url, id);
        event.destination = std::move(proposed);
        auto result = fire(event);
        if (destination) *destination = event.destination;
        return result;
    }
    // Ends default to Finished; the handler must answer true for every end event.
    std::vector<std::string> end(std::uint64_t id, const std::string& url, bool success,
                                 DownloadEvent::Kind kind = DownloadEvent::Kind::Finished) {
        DownloadEvent event = download(kind, url, id);
        event.success = success;
        auto [answer, scripts] = fire(event);
        EXPECT_TRUE(answer);
        return scripts;
    }
};

// The suggestion keeps only its final component. When that is empty, "." or "..", or holds NUL,
// the last segment of the address names the file, with its percent escapes kept. A backslash is
// not treated as a separator.
TEST(DownloadNames, AServerNameKeepsOnlyItsFinalComponentElseTheAddressNamesTheFile) {
    const std::string address = "https://zano.example/f/mon%20rapport.pdf";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"rapport.pdf", "rapport.pdf"},
        {"../../.bashrc", ".bashrc"},
        {"/etc/passwd", "passwd"},
        {"a/b/", "mon%20rapport.pdf"},
        {"..", "mon%20rapport.pdf"},
        {".", "mon%20rapport.pdf"},
        {"", "mon%20rapport.pdf"},
        {"dir/..", "mon%20rapport.pdf"},
        {"..\\x.txt", "..\\x.txt"},  // a backslash is an ordinary character here
        {std::string("a\0b", 3), "mon%20rapport.pdf"},
        {"mon rapport (final).pdf", "mon rapport (final).pdf"},
    };
    for (const auto& [suggested, name] : cases) EXPECT_EQ(download_file_name(suggested, address), name) << suggested;
    // Nothing usable anywhere: the fallback name.
    EXPECT_EQ(download_file_name("..", "https://zano.example/files/"), kFallbackDownloadName);
    EXPECT_EQ(download_file_name("", "data:text/plain,x"), kFallbackDownloadName);
}

// " (n)" is inserted before the last extension only, and n = 0 leaves the name alone. A leading
// dot does not start an extension, so ".profile" becomes ".profile (1)".
TEST(DownloadNames, TheNamesTriedWhenOneIsTaken) {
    const struct {
        std::string name;
        unsigned n;
        std::string expected;
    } cases[] = {
        {"rapport.pdf", 0, "rapport.pdf"},
        {"rapport.pdf", 3, "rapport (3).pdf"},
        {"archive.tar.gz", 1, "archive.tar (1).gz"},
        {"LISEZMOI", 1, "LISEZMOI (1)"},
        {".profile", 1, ".profile (1)"},
        {"mon rapport (final).pdf", 2, "mon rapport (final) (2).pdf"},
    };
    for (const auto& c : cases) EXPECT_EQ(numbered_name(c.name, c.n), c.expected) << c.name << " " << c.n;
}

std::string repeated(const std::string& piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += piece;
    return text;
}

// Each suggestion is longer than kLongestFileName: "R" plus 400 bytes of "é" plus ".pdf" is 405
// bytes, 300 "a" plus ".tar.gz" is 307, and "notes." plus 260 "x" is 266.
TEST(DownloadNames, ANameTooLongForAFileSystemIsCutBeforeItsExtensionAtACharactersBoundary) {
    const std::string address = "https://zano.example/f/x";
    // 2-byte "é" from an odd offset: any cut at the limit falls inside one.
    const std::string french = "R" + repeated("é", 200) + ".pdf";
    const std::string plain = repeated("a", 300) + ".tar.gz";
    const std::string long_extension = "notes." + repeated("x", 260);
    for (const std::string& suggested : {french, plain, long_extension}) {
        const std::string name = download_file_name(suggested, address);
        EXPECT_LE(name.size(), kLongestFileName) << suggested;
        // A cut at a character boundary may fall short of the limit by at most three bytes, the
        // continuation bytes of one UTF-8 character.
        EXPECT_GT(name.size(), kLongestFileName - 4) << suggested;
        EXPECT_EQ(text::repair_utf8(name), name) << "no character cut in two";
        // The cut happens at the end of the stem, so the start of the name is kept.
        EXPECT_EQ(name.substr(0, 5), suggested.substr(0, 5));
        // Numbered forms, even with four digits, must also fit the limit and stay valid UTF-8.
        for (unsigned n : {1u, 9999u}) {
            const std::string numbered = numbered_name(name, n);
            EXPECT_LE(numbered.size(), kLongestFileName) << numbered;
            EXPECT_EQ(text::repair_utf8(numbered), numbered);
            EXPECT_NE(numbered.find(" (" + std::to_string(n) + ")"), std::string::npos) << numbered;
        }
    }
    EXPECT_TRUE(download_file_name(french, address).ends_with("é.pdf"));
    EXPECT_TRUE(numbered_name(download_file_name(french, address), 12).ends_with("é (12).pdf"));
    // Only the last extension, ".gz", is kept after the cut, matching what numbered_name treats as
    // the extension.
    EXPECT_TRUE(download_file_name(plain, address).ends_with("aaa.gz"));  // the extension as numbered names keep it
    // An extension that would leave no room is cut as the rest of the name.
    EXPECT_TRUE(download_file_name(long_extension, address).starts_with("notes.xxx"));
    // When the extension is cut, the number goes at the very end, not before the remaining dot.
    EXPECT_TRUE(numbered_name(download_file_name(long_extension, address), 2).ends_with("xx (2)"));
    // From the address too: its escapes make its names three times as long.
    const std::string escaped = download_file_name("", "https://zano.example/f/" + repeated("%C3%A9", 60) + ".pdf");
    EXPECT_EQ(escaped.size(), kLongestFileName);
    EXPECT_TRUE(escaped.starts_with("%C3%A9") && escaped.ends_with(".pdf"));
    // At the limit, nothing changes.
    const std::string at_limit = repeated("b", kLongestFileName - 4) + ".pdf";
    EXPECT_EQ(download_file_name(at_limit, address), at_limit);
}

// A main-frame navigation to the platform's own origin, blobs included, may download without a
// gesture. Anything else needs a fresh gesture, from the main frame or a frame, and spends it. A
// data address has no origin, so it never counts as the platform's.
TEST(DownloadRule, AMainFrameNavigationOfThePlatformDownloadsFreelyAnythingElseSpendsAGesture) {
    const url::Origin platform = url::url_origin(*url::parse_url("https://zano.example/"));
    using Where = platform::UserGesture::Where;
    enum class Gesture { None, Fresh, Spent };
    struct Case {
        std::string url;
        bool main_frame_navigation;
        Gesture gesture;
        Where where;
        bool allowed;
        const char* why;
    };
    const std::vector<Case> cases = {
        {"https://zano.example/f/x.pdf", true, Gesture::None, Where::None, true,
         "the main frame sent to a file of the platform, by a link, a script or a redirect"},
        {"blob:https://zano.example/5c1d", true, Gesture::None, Where::None, true, "a blob of the platform's own"},
        {"https://zano.example/f/x.pdf", false, Gesture::None, Where::None, false,
         "a frame or a script's \"download\" link, without the user"},
        {"https://zano.example/f/x.pdf", false, Gesture::Fresh, Where::MainFrame, true, "a link the user clicks"},
        {"https://zano.example/f/x.pdf", false, Gesture::Spent, Where::MainFrame, false,
         "a second download of one click"},
        {"https://localhost:8443/x.pdf", false, Gesture::None, Where::None, false,
         "a frame of another origin, without the user"},
        {"https://localhost:8443/x.pdf", false, Gesture::Fresh, Where::Frame, true,
         "a frame of another origin, where the user clicked"},
        {"https://elsewhere.example/x.pdf", true, Gesture::None, Where::None, false,
         "a main frame of another origin is no platform page"},
        {"data:text/plain,bonjour", true, Gesture::None, Where::None, false, "a data address has no origin"},
        {"data:text/plain,bonjour", false, Gesture::Fresh, Where::MainFrame, true, "a data address the user asks for"},
    };
    for (const auto& c : cases) {
        DownloadEvent event;
        event.url = c.url;
        event.main_frame_navigation = c.main_frame_navigation;
        // Events start with no gesture; only Fresh and Spent cases give them one.
        if (c.gesture != Gesture::None) event.gesture = platform::UserGesture::fresh(c.where);
        if (c.gesture == Gesture::Spent) {
            // The first spend succeeds, leaving the Spent case with a used gesture.
            EXPECT_TRUE(event.gesture.spend()) << c.why;
        }
        EXPECT_EQ(may_download(platform, event), c.allowed) << c.why;
        // One gesture, one download: a second request on the same gesture is refused.
        if (c.gesture == Gesture::Fresh) {
            // may_download spent the gesture, so asking again with the same event is refused.
            EXPECT_FALSE(may_download(platform, event)) << c.why;
        }
    }
}

// The three events carry copies of one gesture, and the answers show the copies share its spent
// state. Only the first starts: one message and one entry in flight; the refused ones get neither.
TEST_F(DownloadsTest, ARefusedDownloadIsAnsweredFalseWithoutAMessageOrAnEntry) {
    const auto burst = platform::UserGesture::fresh(platform::UserGesture::Where::Frame);
    std::vector<bool> answers;
    std::vector<std::string> scripts;
    for (int i = 0; i < 3; ++i) {
        DownloadEvent event = download(DownloadEvent::Kind::Requested, "https://zano.example/f/" + std::to_string(i));
        event.gesture = burst;
        auto [answer, posted] = fire(event);
        answers.push_back(answer);
        scripts.insert(scripts.end(), posted.begin(), posted.end());
    }
    EXPECT_EQ(answers, (std::vector<bool>{true, false, false}));
    EXPECT_EQ(scripts, std::vector<std::string>{started("0")});
    std::lock_guard lock(state_->downloads_mutex);
    EXPECT_EQ(state_->downloads.size(), 1u);
}

// A relative or empty proposal is replaced by the downloads folder plus a name from the address;
// an absolute proposal is kept as it is. The announced name is the destination's final component,
// with invalid UTF-8 shown as U+FFFD.
TEST_F(DownloadsTest, TheDestinationAndTheAnnouncedName) {
    const std::filesystem::path downloads = "/home/anne/Téléchargements";
    struct Case {
        std::string url;
        std::filesystem::path proposed;
        std::filesystem::path destination;
        std::string name;
        const char* why;
    };
    const std::vector<Case> cases = {
        {"https://zano.example/files/rapport.pdf", "", downloads / "rapport.pdf", "rapport.pdf", "the last segment"},
        {"https://zano.example/f/a.pdf?x=1#y", "", downloads / "a.pdf", "a.pdf", "query and fragment are no name"},
        {"https://zano.example/files/", "", downloads / "telechargement-zano", "telechargement-zano",
         "a path that ends with a slash"},
        {"https://zano.example", "", downloads / "telechargement-zano", "telechargement-zano", "the root path"},
        {"https://zano.example/f/mon%20rapport%C3%A9.pdf", "", downloads / "mon%20rapport%C3%A9.pdf",
         "mon%20rapport%C3%A9.pdf", "percent escapes are kept"},
        {"https://zano.example/f/%2e%2e", "", downloads / "telechargement-zano", "telechargement-zano",
         "an escaped dot segment is resolved by the parser, never a name"},
        {"data:text/plain,bonjour", "", downloads / "telechargement-zano", "telechargement-zano", "a data address"},
        {"blob:https://zano.example/5c1d", "", downloads / "telechargement-zano", "telechargement-zano",
         "a blob address"},
        {"not an address", "", downloads / "telechargement-zano", "telechargement-zano", "an address that won't parse"},
        {"https://zano.example/f/x.pdf", "x.pdf", downloads / "x.pdf", "x.pdf", "a relative proposal is replaced"},
        {"https://zano.example/f/x.pdf", "/srv/partage/Y.pdf", "/srv/partage/Y.pdf", "Y.pdf",
         "an absolute proposal is kept"},
        {"https://zano.example/f/x.pdf", "/srv/partage/", "/srv/partage/", "", "no final component"},
        {"https://zano.example/f/x.pdf", "/srv/bad\xff.pdf", "/srv/bad\xff.pdf", "bad\xEF\xBF\xBD.pdf",
         "a name that is not UTF-8"},
        {"https://zano.example/f/x.pdf", "/srv/a \"b\" \\ c\nd", "/srv/a \"b\" \\ c\nd", "a \"b\" \\ c\nd",
         "quote, backslash and line feed travel unchanged to the page"},
    };
    // Each case uses a new id so its end matches its own start.
    std::uint64_t id = 0;
    for (const auto& c : cases) {
        std::filesystem::path destination;
        auto [answer, scripts] = request(++id, c.url, c.proposed, &destination);
        EXPECT_TRUE(answer) << c.why;
        EXPECT_EQ(destination, c.destination) << c.why;
        EXPECT_EQ(scripts, std::vector<std::string>{started(c.name)}) << c.why;
        // The end announces the name that was announced at the start.
        EXPECT_EQ(end(id, c.url, true), std::vector<std::string>{saved(c.name)}) << c.why;
    }
    // The message with no name has the two guillemets two blanks apart.
    EXPECT_NE(started("").find("«  »"), std::string::npos);
}

// The first free numbered name is chosen and marked held. "Rapport annuel.pdf" and its "(1)" form
// are taken, so "(2)" is used. An absolute proposal keeps its own name over the server's
// suggestion but is still numbered when taken.
TEST_F(DownloadsTest, TheServersNameComesFirstAndTheFirstFreeNameIsHeldThenAnnounced) {
    const std::filesystem::path downloads = "/home/anne/Téléchargements";
    app_->set_taken_files({downloads / "Rapport annuel.pdf", downloads / "Rapport annuel (1).pdf",
                           downloads / ".bashrc", "/srv/partage/Y.pdf"});
    struct Case {
        std::string url;
        std::string suggested;
        std::filesystem::path proposed;
        std::filesystem::path destination;
        const char* why;
    };
    const std::vector<Case> cases = {
        {"https://zano.example/f/x", "Rapport annuel.pdf", "", downloads / "Rapport annuel (2).pdf",
         "the server's name, the first free of its numbered forms"},
        {"https://zano.example/f/x.pdf", "../../.bashrc", "", downloads / ".bashrc (1)", "only its final component"},
        {"https://zano.example/f/x.pdf", "..", "", downloads / "x.pdf", "nothing usable: the address's name"},
        {"https://zano.example/f/x.pdf", "y.pdf", "/srv/partage/Y.pdf", "/srv/partage/Y (1).pdf",
         "an absolute proposal gets the same care"},
    };
    for (const auto& c : cases) {
        DownloadEvent event = download(DownloadEvent::Kind::Requested, c.url);
        event.suggested_name = c.suggested;
        event.destination = c.proposed;
        auto [answer, scripts] = fire(event);
        EXPECT_TRUE(answer) << c.why;
        EXPECT_EQ(event.destination, c.destination) << c.why;
        EXPECT_TRUE(event.held) << c.why;
        // The announcement names the file that was actually chosen.
        EXPECT_EQ(scripts, std::vector<std::string>{started(c.destination.filename().string())}) << c.why;
    }

    // No name to hold (a destination without a final component): nothing is held, the
    // download goes on to fail at the layer.
    DownloadEvent bare = download(DownloadEvent::Kind::Requested, "https://zano.example/f/x.pdf");
    bare.destination = "/srv/partage/";
    EXPECT_TRUE(fire(bare).first);
    // A destination without a final component has no name to hold, so held stays false while the
    // answer is still true.
    EXPECT_FALSE(bare.held);
}

// Without a downloads folder, the temporary folder receives the file, yet the message still names
// the downloads folder.
TEST_F(DownloadsTest, WithoutAHomeTheTemporaryDirectoryIsUsedAndTheMessageIsTheSame) {
    app_->set_dir(platform::StandardDir::Downloads, std::unexpected(std::string("no home")));
    std::filesystem::path destination;
    auto [answer, scripts] = request(1, "https://zano.example/f/x.pdf", "", &destination);
    EXPECT_TRUE(answer);
    EXPECT_EQ(destination, "/tmp/x.pdf");
    EXPECT_EQ(scripts, std::vector<std::string>{started("x.pdf")});
}

TEST_F(DownloadsTest, EachDownloadEndsWithTheNameItStartedWith) {
    const std::string url = "https://zano.example/f/x.pdf";
    // Two downloads of one address at once, ending in either order: each end announces the
    // name its own start announced.
    const struct {
        std::vector<std::uint64_t> ends;
        const char* why;
    } orders[] = {
        {{1, 2}, "the first started ends first"},
        {{2, 1}, "the second started ends first"},
    };
    // The names each id's start announced; an end is matched to its start by id alone.
    const std::map<std::uint64_t, std::string> names = {{1, "x.pdf"}, {2, "x (1).pdf"}};
    // Both orders reuse ids 1 and 2, which works only because every end removed its entry.
    for (const auto& order : orders) {
        EXPECT_EQ(request(1, url, "/d/x.pdf").second, std::vector<std::string>{started("x.pdf")}) << order.why;
        EXPECT_EQ(request(2, url, "/d/x (1).pdf").second, std::vector<std::string>{started("x (1).pdf")}) << order.why;
        for (const std::uint64_t id : order.ends) {
            EXPECT_EQ(end(id, url, true), std::vector<std::string>{saved(names.at(id))}) << order.why;
        }
        // Each entry went with its end: a second end of either finds no name.
        EXPECT_EQ(end(1, url, true), std::vector<std::string>{saved("le fichier")}) << order.why;
    }

    // An end without a start; failures of both kinds of end event.
    EXPECT_EQ(end(7, "https://zano.example/never/", false), std::vector<std::string>{failed("le fichier")});
    request(3, url, "/d/y.pdf");
    EXPECT_EQ(end(3, url, false), std::vector<std::string>{failed("y.pdf")});
    request(4, url, "/d/z.pdf");
    EXPECT_EQ(end(4, url, false, DownloadEvent::Kind::Failed), std::vector<std::string>{failed("z.pdf")});

    // The identity alone matches an end to its start, whatever address each reports.
    request(5, "https://zano.example/f/w.pdf", "/d/w.pdf");
    // id 6 was never requested, so the same address does not match the id 5 entry.
    EXPECT_EQ(end(6, "https://zano.example/f/w.pdf", true), std::vector<std::string>{saved("le fichier")});
    EXPECT_EQ(end(5, "https://zano.example/autre", true), std::vector<std::string>{saved("w.pdf")});
    std::lock_guard lock(state_->downloads_mutex);
    // Every entry has ended by now, so nothing remains in flight.
    EXPECT_TRUE(state_->downloads.empty());
}

// Each platform window, including one opened later, carries both handlers, and the alert goes to
// the window whose event fired. The settings window carries neither.
TEST_F(DownloadsTest, EveryPlatformWindowCarriesTheDownloadAndTitleHandlersAndTheSettingsWindowNeither) {
    ASSERT_TRUE(open_new_platform_window(*app_));
    for (const std::string label : {kMainLabel, "window-1"}) {
        const auto w = app_->window(label);
        ASSERT_TRUE(w) << label;
        EXPECT_TRUE(w->options.handlers.on_download) << label;
        EXPECT_TRUE(w->options.handlers.on_title_changed) << label;
    }
    // The alert goes to the window that downloads.
    DownloadEvent event = download(DownloadEvent::Kind::Requested, "https://zano.example/f/v.pdf");
    ASSERT_EQ(app_->fire_download("window-1", event), true);
    EXPECT_EQ(app_->scripts("window-1"), std::vector<std::string>{started("v.pdf")});
    EXPECT_FALSE(app_->window(kSettingsLabel)->options.handlers.on_download);
    EXPECT_FALSE(app_->window(kSettingsLabel)->options.handlers.on_title_changed);
}

}  // namespace
}  // namespace zano::shell::testing
