// The page alerts: the script posted to the page, run in a real JavaScript engine (Node's vm)
// against pages with and without the alert object, so that what reaches the page's function
// is what the page would receive.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/testing/fake_app.hpp"
#include "shell/page_alert.hpp"
#include "support/temp_dir.hpp"

namespace zano::shell {
namespace {

// Each case runs one script in a fresh global whose `window` is the global itself, as in a
// browser, with the page's alert object set up as `page` says. The answer per case: the calls
// the page's functions received and the script error, if any.
constexpr const char* kRunner = R"js(
const vm = require('vm');
const cases = JSON.parse(require('fs').readFileSync(0, 'utf8'));
const answers = cases.map(({script, page}) => {
  const calls = [];
  const ctx = vm.createContext({});
  ctx.window = ctx;
  const record = (kind) => (text) => { calls.push([kind, text]); };
  if (page === 'alerts') ctx.ZANOAlerts = {info: record('info'), success: record('success'), error: record('error')};
  if (page === 'only-info') ctx.ZANOAlerts = {info: record('info'), error: 'not a function'};
  try { vm.runInContext(script, ctx); return {calls, error: null}; }
  catch (e) { return {calls, error: String(e)}; }
});
process.stdout.write(JSON.stringify(answers));
)js";

nlohmann::json run_in_node(const nlohmann::json& cases) {
    test_support::TempDir dir;
    const auto runner = dir.path() / "runner.js";
    const auto input = dir.path() / "cases.json";
    std::ofstream(runner) << kRunner;
    std::ofstream(input, std::ios::binary) << cases.dump();
    const std::string command = "node '" + runner.string() + "' < '" + input.string() + "'";
    std::string text;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
        ::pclose(pipe);
    }
    return nlohmann::json::parse(text, nullptr, false);
}

TEST(PageAlertTest, TheScriptFollowsItsTemplateAndIsPostedToTheGivenWindow) {
    EXPECT_EQ(page_alert_script(AlertKind::Success, "« a » est enregistré dans Téléchargements."),
              "window.ZANOAlerts&&typeof ZANOAlerts.success==='function'&&"
              "ZANOAlerts.success(\"« a » est enregistré dans Téléchargements.\");");

    testing::FakeApp app;
    platform::WindowOptions options;
    options.label = "main";
    ASSERT_TRUE(app.build_window(options));
    show_page_alert(app, "main", AlertKind::Error, "x");
    EXPECT_EQ(app.scripts("main"), std::vector<std::string>{page_alert_script(AlertKind::Error, "x")});

    // A window that cannot evaluate (closed, or gone) is no failure of the caller's.
    app.fail(testing::Operation::EvalInWebview, "gone");
    show_page_alert(app, "main", AlertKind::Info, "y");
    show_page_alert(app, "nowhere", AlertKind::Info, "y");
}

TEST(PageAlertTest, EveryTextReachesThePageFunctionUnchangedAndMissingFunctionsRunNothing) {
    struct Case {
        AlertKind kind;
        std::string text;
        std::string page;
        std::string received;  // what the page's function gets; no call when `page` lacks it
        const char* why;
    };
    const std::vector<Case> cases = {
        {AlertKind::Info, "plain", "alerts", "plain", "the simple case"},
        {AlertKind::Success, "a \"quoted\" name", "alerts", "a \"quoted\" name", "a double quote ends no string"},
        {AlertKind::Error, "C:\\temp\\x", "alerts", "C:\\temp\\x", "backslashes stay backslashes"},
        {AlertKind::Info, "line one\nline two\r\t", "alerts", "line one\nline two\r\t", "control characters"},
        {AlertKind::Info, "');alert(1);//", "alerts", "');alert(1);//", "a quote-and-code text stays text"},
        {AlertKind::Info, "</script><b>x", "alerts", "</script><b>x", "markup is only text"},
        {AlertKind::Info, "« é » … 📞 \u2028\u2029", "alerts", "« é » … 📞 \u2028\u2029",
         "non-ASCII and the line separators"},
        {AlertKind::Info, "bad \xff byte", "alerts", "bad \xEF\xBF\xBD byte", "bytes that are not UTF-8"},
        {AlertKind::Info, "", "alerts", "", "the empty text"},
        {AlertKind::Success, "x", "only-info", "", "a page without that function"},
        {AlertKind::Error, "x", "only-info", "", "a property of that name that is no function"},
        {AlertKind::Info, "x", "none", "", "a page without ZANOAlerts"},
    };
    nlohmann::json input = nlohmann::json::array();
    for (const auto& c : cases) input.push_back({{"script", page_alert_script(c.kind, c.text)}, {"page", c.page}});
    const auto answers = run_in_node(input);
    ASSERT_TRUE(answers.is_array() && answers.size() == cases.size()) << "node (20 or later) must be on PATH";

    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        const auto& answer = answers[i];
        EXPECT_TRUE(answer["error"].is_null()) << c.why << ": " << answer["error"];
        if (c.page != "alerts") {
            EXPECT_TRUE(answer["calls"].empty()) << c.why;
            continue;
        }
        ASSERT_EQ(answer["calls"].size(), 1u) << c.why;
        EXPECT_EQ(answer["calls"][0][0], std::string(alert_kind_name(c.kind))) << c.why;
        EXPECT_EQ(answer["calls"][0][1], c.received) << c.why;
    }
}

}  // namespace
}  // namespace zano::shell
