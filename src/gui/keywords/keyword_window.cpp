#include "gui/keywords/keyword_window.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTextCursor>

#include <atomic>
#include <memory>

#include "gui/common/background_task.h"
#include "gui/common/gbk_qstring.h"
#include "keywords/keyword_extraction.h"
#include "web/fetch_cancel.h"

namespace tarvelo {
namespace {

// Cuts the extraction's page fetch short once the user has asked it to stop.
class StopFlagCancel : public FetchCancel {
public:
    explicit StopFlagCancel(const std::atomic<bool>& stop) : stop_(stop) {}
    bool Cancelled() const override { return stop_.load(); }

private:
    const std::atomic<bool>& stop_;
};

QString ForDisplay(const std::string& gbk)
{
    QString text = FromGbk(gbk);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return text;
}

}  // namespace

KeywordWindow::KeywordWindow(QWidget* parent) : QDialog(parent)
{
    controls_ = BuildKeywordWindowLayout(this);
    connect(controls_.extract, &QPushButton::clicked, this, &KeywordWindow::ExtractKeywords);
}

void KeywordWindow::ExtractKeywords()
{
    if (extracting_)
        return;

    // Everything is read once, here: the work runs on another thread, which must not
    // touch the controls.
    QString input = controls_.sites->toPlainText();
    input.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    std::vector<std::string> lines = SplitKeywordInput(ToGbk(input));
    std::string startMarker = ToGbk(controls_.startMarker->text());
    std::string endMarker = ToGbk(controls_.endMarker->text());
    const bool useGbk = controls_.gbk->isChecked();

    extracting_ = true;
    auto stop = std::make_shared<std::atomic<bool>>(false);

    QPointer<KeywordWindow> window(this);
    auto work = [window, stop, lines = std::move(lines), startMarker = std::move(startMarker),
                 endMarker = std::move(endMarker), useGbk] {
        const StopFlagCancel cancel(*stop);
        FetchContext context;
        context.cancel = &cancel;
        const int total = static_cast<int>(lines.size());
        // One line after another, so the results stand in the order of the input.
        for (int i = 0; i < total; ++i) {
            if (stop->load()) {
                // The lines not reached go back as they were typed, so nothing is lost.
                std::string rest;
                for (int j = i; j < total; ++j)
                    rest += lines[static_cast<std::size_t>(j)] + "\r\n";
                QMetaObject::invokeMethod(
                    qApp,
                    [window, text = ForDisplay(rest)] {
                        if (window)
                            window->AppendResultLine(text);
                    },
                    Qt::QueuedConnection);
                return;
            }
            QMetaObject::invokeMethod(
                qApp,
                [window, i, total, line = FromGbk(lines[i])] {
                    if (window)
                        window->ShowProgress(i + 1, total, line);
                },
                Qt::QueuedConnection);
            // A stop during the line's page keeps the line as it was typed.
            std::string result = ExtractKeywordsForLine(lines[i], useGbk, startMarker, endMarker, context);
            if (stop->load())
                result = lines[i] + "\r\n";
            QMetaObject::invokeMethod(
                qApp,
                [window, text = ForDisplay(result)] {
                    if (window)
                        window->AppendResultLine(text);
                },
                Qt::QueuedConnection);
        }
    };
    const bool started = RunInBackground(
        this, std::move(work),
        [this] {
            extracting_ = false;
            setWindowTitle(QStringLiteral("提取关键字"));
            Q_EMIT ExtractionFinished();
        },
        // The close button stops the extraction; the lines built so far stay.
        [this, stop] {
            stop->store(true);
            setWindowTitle(QStringLiteral("提取关键字 - 正在停止…"));
        });
    // The results come through queued calls, so they land after this; an extraction that
    // could not start leaves the typed domains in place.
    if (started)
        controls_.sites->clear();
}

// Not const, though the compiler would allow it: it changes what the window shows.
// NOLINTNEXTLINE(readability-make-member-function-const)
void KeywordWindow::AppendResultLine(const QString& line)
{
    QTextCursor cursor(controls_.sites->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(line);
}

void KeywordWindow::ShowProgress(int done, int total, const QString& line)
{
    setWindowTitle(QStringLiteral("提取关键字 - 正在提取 %1/%2：%3").arg(done).arg(total).arg(line));
}

}  // namespace tarvelo
