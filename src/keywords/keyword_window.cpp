/*
 * Reads the controls once on the GUI thread, turns the domains into GBK lines and clears the big
 * box. It then hands the lines to a background worker, which fetches one line at a time. For each
 * line the worker posts two queued calls to the application's thread: one puts the progress in the
 * title, the other appends the result. A QPointer makes those calls do nothing once the window is
 * gone. `extracting_` turns away further clicks until RunInBackground's finishing callback clears
 * it, restores the title and emits ExtractionFinished.
 */
#include "keywords/keyword_window.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTextCursor>

#include "keywords/keyword_extraction.h"
#include "ui/background_task.h"
#include "ui/gbk_qstring.h"
#include "ui/place_control.h"

namespace tarvelo {
namespace {

// The layout gives the outer size 511 x 444; this client area gives about that with a
// classic fixed dialog frame (3-pixel borders and a 23-pixel title bar).
constexpr QSize kClientSize(505, 415);

// The label's text is passed on to PlaceControl, and the label becomes the box's buddy, so the
// label's shortcut moves focus to the box.
QLineEdit* AddMarkerBox(QWidget* parent, const char* name, const QString& text, const QRect& place,
                        QLabel* label)
{
    auto* box = PlaceControl<QLineEdit>(parent, QString::fromUtf8(name), label->text(), place);
    // Set as a whole, the text keeps every character, the end marker's carriage return
    // included; the box shows that return as a space.
    box->setText(text);
    // Puts the cursor at the start, so a marker longer than the box shows its beginning.
    box->setCursorPosition(0);
    label->setBuddy(box);
    return box;
}

QRadioButton* AddRadioButton(QWidget* parent, const char* name, const QString& text, const QRect& place)
{
    auto* button = PlaceControl<QRadioButton>(parent, QString::fromUtf8(name), text, place);
    button->setText(text);
    return button;
}

// Turns a GBK result line into box text. CR LF becomes LF, the box's own line break, and
// ExtractKeywords turns it back when it reads the box: "a.com|kw\r\n" shows as "a.com|kw\n".
QString ForDisplay(const std::string& gbk)
{
    QString text = FromGbk(gbk);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return text;
}

}  // namespace

KeywordWindow::KeywordWindow(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("提取关键字"));
    setFixedSize(kClientSize);

    sitesEdit_ = new QPlainTextEdit(this);
    sitesEdit_->setObjectName(QStringLiteral("编辑框1"));
    sitesEdit_->setGeometry(32, 8, 448, 304);
    sitesEdit_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    QLabel* hint = PlaceLabel(this, QStringLiteral("标签1"),
        QStringLiteral("一行一个网址，统一不带http://    本工具从网站首页关键字标签里提取关键字。"),
        QRect(32, 314, 448, 22));
    sitesEdit_->setAccessibleName(QStringLiteral("网址"));
    sitesEdit_->setAccessibleDescription(hint->text());

    gbkButton_ = AddRadioButton(this, "单选框1", QStringLiteral("gbk"), QRect(392, 336, 64, 24));
    utf8Button_ = AddRadioButton(this, "单选框2", QStringLiteral("utf8"), QRect(392, 360, 64, 24));
    // GBK is the default, so pages are taken as raw bytes unless UTF-8 is chosen.
    gbkButton_->setChecked(true);

    QLabel* startLabel = PlaceLabel(this, QStringLiteral("标签2"), QStringLiteral("关键字前代码："), QRect(39, 352, 80, 24));
    startMarkerEdit_ = AddMarkerBox(this, "编辑框2", QStringLiteral("<meta name=\"keywords\" content=\""),
                                    QRect(123, 352, 248, 24), startLabel);
    QLabel* endLabel = PlaceLabel(this, QStringLiteral("标签3"), QStringLiteral("关键字后代码："), QRect(40, 384, 80, 24));
    endMarkerEdit_ = AddMarkerBox(this, "编辑框3", QStringLiteral("\" />\r"), QRect(124, 384, 248, 24),
                                  endLabel);

    extractButton_ = new QPushButton(QStringLiteral("提取"), this);
    extractButton_->setObjectName(QStringLiteral("按钮1"));
    extractButton_->setAccessibleName(extractButton_->text());
    extractButton_->setGeometry(392, 390, 64, 16);
    // Keeps the button from becoming the dialog's default, so Enter in a box does not start an
    // extraction.
    extractButton_->setAutoDefault(false);

    setTabOrder(sitesEdit_, startMarkerEdit_);
    setTabOrder(startMarkerEdit_, endMarkerEdit_);
    setTabOrder(endMarkerEdit_, gbkButton_);
    setTabOrder(gbkButton_, utf8Button_);
    setTabOrder(utf8Button_, extractButton_);

    connect(extractButton_, &QPushButton::clicked, this, &KeywordWindow::ExtractKeywords);
}

void KeywordWindow::ExtractKeywords()
{
    // A click during a running extraction is ignored, not queued.
    if (extracting_)
        return;

    // Everything is read once, here: the work runs on another thread, which must not
    // touch the controls.
    QString input = sitesEdit_->toPlainText();
    // The box gives LF line breaks, while SplitKeywordInput cuts only at CR LF: "a.com\nb.com"
    // becomes ["a.com", "b.com"].
    input.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    std::vector<std::string> lines = SplitKeywordInput(ToGbk(input));
    std::string startMarker = ToGbk(startMarkerEdit_->text());
    std::string endMarker = ToGbk(endMarkerEdit_->text());
    const bool useGbk = gbkButton_->isChecked();

    // Cleared because the results are appended into this same box, one line per input line.
    sitesEdit_->clear();
    extracting_ = true;

    // Lets the queued calls see whether the window still exists when they run.
    QPointer<KeywordWindow> window(this);
    auto work = [window, lines = std::move(lines), startMarker = std::move(startMarker),
                 endMarker = std::move(endMarker), useGbk] {
        const int total = static_cast<int>(lines.size());
        // One line after another, so the results stand in the order of the input.
        for (int i = 0; i < total; ++i) {
            // The line is converted here on the worker thread; only the finished QString crosses
            // to the GUI thread.
            QMetaObject::invokeMethod(
                qApp,
                [window, i, total, line = FromGbk(lines[i])] {
                    if (window)
                        window->ShowProgress(i + 1, total, line);
                },
                Qt::QueuedConnection);
            // Blocks this worker for the whole fetch; nothing of the window is touched here.
            const std::string result = ExtractKeywordsForLine(lines[i], useGbk, startMarker, endMarker);
            QMetaObject::invokeMethod(
                qApp,
                [window, text = ForDisplay(result)] {
                    if (window)
                        window->AppendResultLine(text);
                },
                Qt::QueuedConnection);
        }
    };
    // Runs after the worker ends: it clears the guard so the next click works and replaces the
    // last progress title.
    RunInBackground(this, std::move(work), [this] {
        extracting_ = false;
        setWindowTitle(QStringLiteral("提取关键字"));
        Q_EMIT ExtractionFinished();
    });
}

void KeywordWindow::AppendResultLine(const QString& line)
{
    QTextCursor cursor(sitesEdit_->document());
    cursor.movePosition(QTextCursor::End);
    // Appends at the end, so results stand in input order; each result already ends its own line.
    cursor.insertText(line);
}

void KeywordWindow::ShowProgress(int done, int total, const QString& line)
{
    // For example, "提取关键字 - 正在提取 2/5：b.com" while the second of five lines is fetched.
    setWindowTitle(QStringLiteral("提取关键字 - 正在提取 %1/%2：%3").arg(done).arg(total).arg(line));
}

}  // namespace tarvelo
