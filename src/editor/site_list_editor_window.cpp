/*
 * A fixed-size dialog that shows the site list as editable text and writes it back to the
 * site-list file. The constructor places the controls and fills the box from the store. Saving
 * turns the box text into CR LF GBK bytes. It stops at the first line fault, or at the first
 * character GBK cannot hold, and selects that line. Otherwise it writes the file atomically, and
 * only after success clears the store, reloads it from the file and accepts. Messages go to a
 * replaceable handler or else to a warning box.
 */
#include "editor/site_list_editor_window.h"

#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>

#include "editor/atomic_file.h"
#include "editor/site_list_check.h"
#include "sitelist/row_store.h"
#include "sitelist/site_list_file.h"
#include "ui/gbk_qstring.h"
#include "ui/place_control.h"

namespace tarvelo {
namespace {

// The layout gives the outer size 368 x 554; this client area gives about that with a
// classic fixed dialog frame (3-pixel borders and a 23-pixel title bar).
constexpr QSize kClientSize(362, 525);

// One message per fault; a value outside the enum gets an empty string.
QString FaultMessage(SiteListLineFault fault)
{
    switch (fault) {
    case SiteListLineFault::kMissingBar:
        return QStringLiteral("配置格式错误:关键字前用  |  号隔开。末尾不要添加过多回车");
    case SiteListLineFault::kHasScheme:
        return QStringLiteral("配置格式错误：不要添加http://");
    case SiteListLineFault::kFullWidthComma:
        return QStringLiteral("配置格式错误：请使用小写  ,  号");
    }
    return {};
}

}  // namespace

SiteListEditorWindow::SiteListEditorWindow(RowStore& store, std::filesystem::path siteListFile,
                                           QWidget* parent)
    : QDialog(parent), store_(store), siteListFile_(std::move(siteListFile))
{
    setWindowTitle(QStringLiteral("编辑网址"));
    setFixedSize(kClientSize);

    // The group box keeps its own font and colour to itself: the labels drawn inside
    // its frame are the window's children, so they keep the default font.
    auto* groupBox = new QGroupBox(QStringLiteral("设置说明"), this);
    groupBox->setObjectName(QStringLiteral("分组框1"));
    groupBox->setAccessibleName(groupBox->title());
    groupBox->setGeometry(8, 8, 352, 168);
    QFont captionFont = groupBox->font();
    captionFont.setPixelSize(12);
    captionFont.setBold(true);
    groupBox->setFont(captionFont);
    QPalette captionPalette = groupBox->palette();
    const QColor magenta(255, 0, 255);
    captionPalette.setColor(QPalette::WindowText, magenta);
    captionPalette.setColor(QPalette::Text, magenta);
    groupBox->setPalette(captionPalette);

    // Coordinates are the window's, chosen to sit inside the group box's rectangle.
    PlaceLabel(this, QStringLiteral("标签1"), QStringLiteral("1、一行一个设置"), QRect(17, 32, 255, 21));
    PlaceLabel(this, QStringLiteral("标签3"), QStringLiteral("2、网址不带http://"), QRect(17, 58, 263, 21));
    PlaceLabel(this, QStringLiteral("标签4"), QStringLiteral("3、关键字如果不需要，请填写为“|空”"), QRect(17, 84, 255, 21));
    PlaceLabel(this, QStringLiteral("标签5"), QStringLiteral("4、多个关键字请用小写“,”隔开"), QRect(17, 110, 255, 21));
    PlaceLabel(this, QStringLiteral("标签2"), QStringLiteral("标准格式：example.com|手机,电脑,平板"), QRect(17, 139, 263, 21));
    QLabel* fileLabel = PlaceLabel(this, QStringLiteral("标签6"), QStringLiteral("运行目录下“配置.txt”，也可以直接编辑保存"),
                                 QRect(8, 194, 263, 21));

    saveButton_ = new QPushButton(QStringLiteral("修改并保存"), this);
    saveButton_->setObjectName(QStringLiteral("按钮1"));
    saveButton_->setAccessibleName(saveButton_->text());
    saveButton_->setGeometry(277, 190, 72, 25);
    // Not auto-default, so Enter elsewhere in the dialog does not press it.
    saveButton_->setAutoDefault(false);

    textEdit_ = new QPlainTextEdit(this);
    textEdit_->setObjectName(QStringLiteral("编辑框1"));
    // The box is named for assistive tools by the label describing the file.
    textEdit_->setAccessibleName(fileLabel->text());
    textEdit_->setGeometry(8, 219, 352, 293);
    textEdit_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    fileLabel->setBuddy(textEdit_);

    setTabOrder(textEdit_, saveButton_);
    connect(saveButton_, &QPushButton::clicked, this, &SiteListEditorWindow::SaveSiteListEditor);

    // Runs last because it writes into textEdit_.
    FillSiteListEditor();
}

void SiteListEditorWindow::SetMessageHandler(MessageHandler handler)
{
    showMessage_ = std::move(handler);
}

void SiteListEditorWindow::FillSiteListEditor()
{
    // The store's text is GBK with CR LF; the box splits lines on "\n".
    QString text = FromGbk(BuildSiteListEditorText(store_));
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    textEdit_->setPlainText(text);
}

void SiteListEditorWindow::SaveSiteListEditor()
{
    // The box separates lines with "\n"; the file's lines end in CR LF.
    QString text = textEdit_->toPlainText();
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    // The check runs on the same GBK bytes that would be written.
    const std::string bytes = ToGbk(text);

    // A failed check abandons the save, so the user can correct the line and try again.
    if (const std::optional<SiteListTextFault> fault = FindFirstSiteListFault(bytes)) {
        ShowMessage(FaultMessage(fault->fault));
        // The line index matches the box's block numbers, since each "\n" became exactly one CR
        // LF.
        SelectLine(fault->line);
        return;
    }

    // Writing such a character as "?" would lose it without a word.
    if (const qsizetype at = FirstNonGbkCharacter(text); at >= 0) {
        const int line = static_cast<int>(QStringView(text).left(at).count(QLatin1Char('\n')));
        // A character outside the BMP takes two UTF-16 units, so both are shown.
        const QString character = text.mid(at, text.at(at).isHighSurrogate() ? 2 : 1);
        // Hex, upper case, padded to four digits: code point 0xE9 shows as "00E9".
        const QString codePoint =
            QString::number(character.toUcs4().value(0), 16).toUpper().rightJustified(4, QLatin1Char('0'));
        ShowMessage(QStringLiteral("第%1行含有无法保存的字符“%2”（U+%3），请删除或替换后再保存。")
                        .arg(line + 1)
                        .arg(character, codePoint));
        SelectLine(line);
        return;
    }

    const FileWriteResult written = WriteFileAtomically(siteListFile_, bytes);
    if (!written.ok) {
        ShowMessage(QStringLiteral("无法保存到“%1”，配置没有写入，窗口中的内容仍然保留。\n%2")
                        .arg(QString::fromStdString(siteListFile_.string()),
                             QString::fromLocal8Bit(written.error.c_str())));
        // Returning here leaves both the box and the store as they were.
        return;
    }

    // Reloading from the file, not from the box, makes the store hold what was actually written.
    store_.ClearRows();
    LoadSiteList(store_, siteListFile_);
    accept();
}

void SiteListEditorWindow::ShowMessage(const QString& message)
{
    // A set handler takes the place of the box entirely.
    if (showMessage_) {
        showMessage_(message);
        return;
    }
    QMessageBox box(QMessageBox::Warning, windowTitle(), message, QMessageBox::Ok, this);
    // Qt's own caption would be the English "OK" without a translation catalogue.
    box.button(QMessageBox::Ok)->setText(QStringLiteral("确定"));
    box.exec();
}

void SiteListEditorWindow::SelectLine(int line)
{
    const QTextBlock block = textEdit_->document()->findBlockByNumber(line);
    // A line past the document's end selects nothing.
    if (!block.isValid())
        return;
    QTextCursor cursor(block);
    // Anchors at the line's start and extends to its end, selecting the whole line.
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    textEdit_->setTextCursor(cursor);
    textEdit_->ensureCursorVisible();
    textEdit_->setFocus();
}

}  // namespace tarvelo
