/*
 * Turns tarvelo-batch's arguments into BatchOptions, or into text to print with an exit status.
 * CLI11 collects every value as a string, and validators check the thread count, the days and the
 * --only names while it parses. After parsing, the function rejects empty file names and option
 * combinations that would be ignored or cannot work, checks the report's day span, and only then
 * copies the values into BatchOptions. Help and version return their text with status 0. Every
 * mistake goes through Mistake, which adds the program's name and a pointer to --help and sets
 * kExitBadUsage.
 */
#include "batch/batch_options.h"

#include <CLI/CLI.hpp>

#include <charconv>

#include "text/ascii.h"

namespace tarvelo {

namespace {

constexpr const char* kDescription =
    "tarvelo-batch：不开窗口，对网址列表做一遍查询（与窗口的“查询”相同），\n"
    "每个网址的结果记入历史，可另存为 CSV。进度写到标准错误。";

// The statuses listed here (0, 1, 2, 3, 130, 143) are what --help promises scripts, and the first
// four match kExitAllDone through kExitAlerts in batch_options.h, so a change to either side
// should follow the other.
constexpr const char* kFooter =
    "退出状态：\n"
    "  0    每个网址都以“完成”结束\n"
    "  1    有网址“部分失败”“被拦截”或没有查完，或者 CSV 或报告没能写出；用了 --alert-exit 时，\n"
    "       还有：没能与历史记录比较（不知道有没有提醒）；用了 --resume 时，还有：这次查询已由另一个进程接着查\n"
    "  2    参数有误，网址列表或设置文件读不了，CSV、报告或历史数据库写不了或会盖掉程序自己的文件（什么都没查）\n"
    "  3    用了 --alert-exit、有提醒，且本来会是 0 时（1 和 130、143 优先于 3）\n"
    "  130  被 Ctrl+C（SIGINT）中断；143  被 SIGTERM 中断（已查完的结果照样写出）\n"
    "\n"
    "数据目录：程序所在目录可写，且其中有 配置.txt 或名为 portable 的文件时，就是该目录；\n"
    "否则为 $XDG_DATA_HOME/tarvelo（默认 ~/.local/share/tarvelo），初次运行时建立。\n"
    "\n"
    "例：tarvelo-batch --threads 10 --retry-failed --csv 结果.csv\n"
    "    tarvelo-batch --report-only --report 周报.html --from 2026-12-07 --to 2026-12-13";

// The window's "生成报告…" writes PDF; this program writes only HTML.
bool NamesPdf(const std::string& file)
{
    // The last four bytes are compared ignoring ASCII case, so "周报.PDF" is caught too; a name
    // shorter than four bytes never matches.
    constexpr std::string_view kPdf = ".pdf";
    return file.size() >= kPdf.size()
           && StartsWithIgnoringAsciiCase(std::string_view(file).substr(file.size() - kPdf.size()), kPdf);
}

// Narrows the view from both ends without copying; text made only of blanks becomes empty, which
// ParseLookupNames reports as an empty name.
std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && IsAsciiBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsAsciiBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Captions in kAllLookups order, joined by bare commas; the same string serves the --only help and
// its error message, so both list the same choices.
std::string AllLookupNames()
{
    std::string names;
    for (const Lookup lookup : kAllLookups) {
        if (!names.empty())
            names += ',';
        names += LookupCaption(lookup);
    }
    return names;
}

// from_chars must consume the whole text, so "5x", " 5" and "+5" fail; a value too large for int
// fails as result_out_of_range. Example: "12" passes only if kMaxBatchThreads is at least 12.
std::optional<int> ThreadCount(std::string_view text)
{
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 1
        || value > kMaxBatchThreads)
        return std::nullopt;
    return value;
}

// Same rules as ThreadCount, bounded by kMaxPruneDays.
std::optional<int> PruneDays(std::string_view text)
{
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 1 || value > kMaxPruneDays)
        return std::nullopt;
    return value;
}

// CLI11 takes an empty string from a validator as acceptance and any other string as the error
// message.
std::string PruneDaysProblem(const std::string& text)
{
    if (PruneDays(text))
        return {};
    return "天数必须是 1 到 " + std::to_string(kMaxPruneDays) + " 之间的整数（收到“" + text + "”）";
}

std::string ThreadCountProblem(const std::string& text)
{
    if (ThreadCount(text))
        return {};
    return "线程数必须是 1 到 " + std::to_string(kMaxBatchThreads) + " 之间的整数（收到“" + text + "”）";
}

// Leaves options empty, so the caller prints `text` to standard error and exits 2 without running
// anything.
ParsedCommandLine Mistake(std::string message)
{
    ParsedCommandLine parsed;
    parsed.text = "tarvelo-batch: " + std::move(message) + "\n用 tarvelo-batch --help 查看用法。\n";
    parsed.textIsError = true;
    parsed.exitCode = kExitBadUsage;
    return parsed;
}

}  // namespace

// Splits on every comma and trims each piece, so a trailing comma or ",," yields an empty name and
// fails. Repeating a name only sets the same flag again. The first bad name stops the scan; flags
// set before it stay in `lookups`, but a caller checks `problem` first.
LookupSelection ParseLookupNames(std::string_view text)
{
    LookupSelection selection;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        const std::string_view name =
            Trimmed(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        bool known = false;
        for (const Lookup lookup : kAllLookups) {
            const std::string_view caption = LookupCaption(lookup);
            // Equal sizes plus a prefix match make this a whole-name comparison that ignores ASCII
            // case.
            if (name.size() == caption.size() && StartsWithIgnoringAsciiCase(name, caption)) {
                selection.lookups[static_cast<std::size_t>(lookup)] = true;
                known = true;
            }
        }
        if (!known) {
            selection.problem =
                name.empty() ? std::string("查询名不能为空") : "不认识的查询“" + std::string(name) + "”";
            selection.problem += "；可选：" + AllLookupNames();
            return selection;
        }
        // Without a further comma this piece was the last one.
        if (comma == std::string_view::npos)
            return selection;
        start = comma + 1;
    }
}

ParsedCommandLine ParseBatchCommandLine(int argc, const char* const* argv)
{
    // The labels, the single "选项" group and the footer make --help print everything in Chinese
    // under one heading, help and version included.
    CLI::App app(kDescription, "tarvelo-batch");
    auto formatter = std::make_shared<CLI::Formatter>();
    formatter->label("Usage", "用法");
    formatter->label("OPTIONS", "选项");
    formatter->column_width(18);
    app.formatter(formatter);
    app.option_defaults()->group("选项");
    app.footer(kFooter);
    app.set_help_flag("-h,--help", "显示本帮助并退出")->group("选项");
    app.set_version_flag("--version", std::string(kBatchVersion), "显示版本并退出")->group("选项");

    // Values are held as strings so that an option given with an empty value can be told apart
    // from one left out; a given --threads is never empty because its validator rejects "", so
    // `!threads.empty()` means "given".
    std::string list;
    std::string threads;
    std::string only;
    std::string csv;
    std::string database;
    std::string settings;
    bool retryFailed = false;
    bool noDatabase = false;
    bool resume = false;
    bool alertExit = false;
    std::string pruneDays;
    std::string report;
    std::string from;
    std::string to;
    bool reportOnly = false;
    std::string pages;
    bool checkPages = false;
    CLI::Option* listOption =
        app.add_option("--list", list, "网址列表（GBK，每行“域名|关键词”）；默认为数据目录里的 配置.txt")
            ->type_name("FILE");
    // A failing validator makes app.parse throw a ParseError, which becomes Mistake below.
    app.add_option("--threads", threads,
                   "同时查询的网址数，1 到 " + std::to_string(kMaxBatchThreads) + "；默认 "
                       + std::to_string(kDefaultBatchThreads))
        ->type_name("N")
        ->check(CLI::Validator([](std::string& value) { return ThreadCountProblem(value); }, "", "thread count"));
    // The validator parses the names once; the result is parsed again into BatchOptions after all
    // other checks.
    CLI::Option* onlyOption =
        app.add_option("--only", only, "只做这些查询，逗号分隔：" + AllLookupNames() + "；默认全做")
            ->type_name("LIST")
            ->check(CLI::Validator([](std::string& value) { return ParseLookupNames(value).problem; }, "",
                                   "look-up names"));
    app.add_flag("--retry-failed", retryFailed,
                 "查完后，把没有以“完成”结束的网址再查一遍（同窗口的“失败重查”：只查缺的）");
    app.add_flag("--resume", resume,
                 "这个网址列表上一次的查询被中断时，接着查：查完的网址取历史记录里的结果，只查其余的；"
                 "没有可接着查的就从头查");
    app.add_flag("--alert-exit", alertExit,
                 "按设置里 [alerts] 的规则与历史记录比较，有提醒且每个网址都以“完成”结束时，退出状态为 3");
    CLI::Option* csvOption =
        app.add_option("--csv", csv, "把结果写成 CSV，列与窗口的“导出结果…”相同；- 表示写到标准输出")
            ->type_name("FILE|-");
    CLI::Option* databaseOption =
        app.add_option("--db", database, "历史数据库；默认为数据目录里的 tarvelo.db")->type_name("FILE");
    app.add_flag("--no-db", noDatabase, "不记录历史");
    CLI::Option* pruneOption =
        app.add_option("--prune-history", pruneDays,
                       "只清理历史记录：删除 DAYS 天以前的查询及其结果（1 到 " + std::to_string(kMaxPruneDays)
                           + "），然后退出，不查询")
            ->type_name("DAYS")
            ->check(CLI::Validator([](std::string& value) { return PruneDaysProblem(value); }, "", "days"));
    CLI::Option* reportOption =
        app.add_option("--report", report,
                       "把历史记录里列表中各网址的报告写成一个 HTML 文件（图表在内，可直接发给别人）；"
                       "在这次查询之后写，或用 --report-only 不查询只写报告")
            ->type_name("FILE");
    CLI::Option* fromOption =
        app.add_option("--from", from, "报告从这一天开始（YYYY-MM-DD，本地时间，含当天）；默认从最早的记录起")
            ->type_name("DATE");
    CLI::Option* toOption =
        app.add_option("--to", to, "报告到这一天为止（YYYY-MM-DD，含当天）；默认到最新的记录")->type_name("DATE");
    app.add_flag("--report-only", reportOnly, "不查询，只按历史记录现有的结果写 --report 的报告");
    CLI::Option* pagesOption =
        app.add_option("--pages", pages, "读页面的规则文件；默认为数据目录里的 pages.toml，没有就用内置规则")
            ->type_name("FILE");
    app.add_flag("--check-pages", checkPages,
                 "不查询，只用当前规则为每项查询取一个页面（列表的第一个网址和关键字），说出读不读得懂");
    CLI::Option* settingsOption = app.add_option("--settings", settings,
                                                 "设置（节奏、被拦截时暂停、代理、提醒），与窗口的“设置…”同一格式；"
                                                 "默认为数据目录里的 tarvelo.toml，没有就用默认设置")
                                      ->type_name("FILE");

    // CallForHelp and CallForVersion derive from CLI::ParseError in CLI11, so they must be caught
    // before it or help would be reported as an error.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        // Fields in order: no options, the help text, not an error, status 0.
        return {std::nullopt, app.help(), false, kExitAllDone};
    } catch (const CLI::CallForVersion& version) {
        return {std::nullopt, std::string(version.what()) + "\n", false, kExitAllDone};
    } catch (const CLI::ParseError& error) {
        return Mistake(error.what());
    }

    // An empty value would otherwise mean "the default".
    for (const auto& [option, value] :
         {std::pair{listOption, &list}, std::pair{csvOption, &csv}, std::pair{databaseOption, &database},
          std::pair{settingsOption, &settings}, std::pair{reportOption, &report}, std::pair{pagesOption, &pages}}) {
        // For example "--list=" counts as given with an empty value and is refused here.
        if (option->count() > 0 && value->empty())
            return Mistake(option->get_name() + " 需要一个文件名");
    }
    // The two flags pull in opposite directions, so neither can be chosen silently.
    if (databaseOption->count() > 0 && noDatabase)
        return Mistake("--db 与 --no-db 不能同时使用");
    // What a pass finished is known only from the history.
    if (resume && noDatabase)
        return Mistake("--resume 与 --no-db 不能同时使用");
    // Alerts compare with the history's earlier answers.
    if (alertExit && noDatabase)
        return Mistake("--alert-exit 与 --no-db 不能同时使用");
    // Pruning reads nothing but the history: an option that shapes a pass or an output
    // would be dropped without a word.
    if (pruneOption->count() > 0) {
        if (reportOption->count() > 0)
            return Mistake("--report 与 --prune-history 不能同时使用");
        // Each entry pairs an option's name with whether it was given; the first one found ends
        // the parse.
        for (const auto& [option, used] :
             {std::pair{"--no-db", noDatabase}, std::pair{"--list", listOption->count() > 0},
              std::pair{"--threads", !threads.empty()}, std::pair{"--only", onlyOption->count() > 0},
              std::pair{"--retry-failed", retryFailed}, std::pair{"--resume", resume},
              std::pair{"--alert-exit", alertExit}, std::pair{"--csv", csvOption->count() > 0},
              std::pair{"--settings", settingsOption->count() > 0}, std::pair{"--from", fromOption->count() > 0},
              std::pair{"--to", toOption->count() > 0}, std::pair{"--report-only", reportOnly},
              std::pair{"--pages", pagesOption->count() > 0}}) {
            if (used)
                return Mistake(std::string("--prune-history 与 ") + option + " 不能同时使用");
        }
    }

    // An empty date is refused here rather than left to DaySpan to read as an open end.
    for (const auto& [option, value] : {std::pair{fromOption, &from}, std::pair{toOption, &to}}) {
        if (option->count() > 0 && value->empty())
            return Mistake(option->get_name() + " 需要一个日期（YYYY-MM-DD）");
    }
    const bool reporting = reportOption->count() > 0;
    // Only the name's ending is looked at; the file itself is not opened.
    if (reporting && NamesPdf(report))
        return Mistake("--report 只写 HTML 报告；PDF 报告请在窗口的“工具”→“生成报告…”里生成");
    // These options only shape a report, so without --report they would be dropped unnoticed.
    for (const auto& [option, used] :
         {std::pair{"--from", fromOption->count() > 0}, std::pair{"--to", toOption->count() > 0},
          std::pair{"--report-only", reportOnly}}) {
        if (used && !reporting)
            return Mistake(std::string(option) + " 只能与 --report 一起使用");
    }
    // The report is made of what the history holds.
    if (reporting && noDatabase)
        return Mistake("--report 与 --no-db 不能同时使用");
    // With no look-ups, whatever shapes or follows them has nothing to act on.
    if (reportOnly) {
        // --report-only runs no look-ups, so every option that shapes or follows a pass is
        // refused; --threads counts as given only when its string is not empty.
        for (const auto& [option, used] :
             {std::pair{"--retry-failed", retryFailed}, std::pair{"--resume", resume},
              std::pair{"--alert-exit", alertExit}, std::pair{"--csv", csvOption->count() > 0},
              std::pair{"--only", onlyOption->count() > 0}, std::pair{"--threads", !threads.empty()}}) {
            if (used)
                return Mistake(std::string("--report-only 不查询，不能与 ") + option + " 同时使用");
        }
    }
    // --check-pages asks one page per look-up and writes no results, so options about a full pass,
    // its outputs or the history's pruning are refused.
    if (checkPages) {
        for (const auto& [option, used] :
             {std::pair{"--retry-failed", retryFailed}, std::pair{"--resume", resume},
              std::pair{"--alert-exit", alertExit}, std::pair{"--csv", csvOption->count() > 0},
              std::pair{"--only", onlyOption->count() > 0}, std::pair{"--report", reporting},
              std::pair{"--prune-history", pruneOption->count() > 0}}) {
            if (used)
                return Mistake(std::string("--check-pages 不查询，不能与 ") + option + " 同时使用");
        }
    }
    // Runs even without --report, so a malformed --from or --to is reported here, before anything
    // else happens.
    std::string spanProblem;
    const std::optional<TimeSpan> span = DaySpan(from, to, spanProblem);
    if (!span)
        return Mistake("--from/--to：" + spanProblem);

    BatchOptions options;
    options.list = list;
    // Dereferencing is sound: a non-empty string has already passed ThreadCountProblem during
    // parsing.
    if (!threads.empty())
        options.threads = *ThreadCount(threads);
    // Without --only, the all-true default array from BatchOptions stays in place.
    if (onlyOption->count() > 0)
        options.lookups = ParseLookupNames(only).lookups;
    options.retryFailed = retryFailed;
    options.resume = resume;
    options.alertExit = alertExit;
    // `csv` stays empty unless --csv was given; "-" is kept as written for the writer to treat as
    // standard output.
    if (csvOption->count() > 0)
        options.csv = csv;
    options.database = database;
    options.recordHistory = !noDatabase;
    options.settings = settings;
    // Again safe to dereference: the validator accepted the text during parsing.
    if (pruneOption->count() > 0)
        options.pruneHistoryDays = *PruneDays(pruneDays);
    if (reporting)
        options.report = report;
    options.reportSpan = *span;
    options.reportOnly = reportOnly;
    options.pages = pages;
    options.checkPages = checkPages;

    ParsedCommandLine parsed;
    parsed.options = std::move(options);
    return parsed;
}

}  // namespace tarvelo
