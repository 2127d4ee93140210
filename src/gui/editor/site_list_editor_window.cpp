#include "gui/editor/site_list_editor_window.h"

#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>

#include "files/atomic_file.h"
#include "gui/common/gbk_qstring.h"
#include "sitelist/row_store.h"
#include "sitelist/site_list_check.h"
#include "sitelist/site_list_file.h"

namespace tarvelo {
namespace {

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

SiteListEditorWindow::SiteListEditorWindow(RowStore& store, std::filesystem::path siteListFile, QWidget* parent,
                                           std::optional<SiteListOrigin> origin)
    : QDialog(parent)
    , store_(store)
    , siteListFile_(std::move(siteListFile))
{
    if (origin) {
        origin_ = std::move(*origin);
    } else {
        origin_.stamp = StampOf(siteListFile_);
        origin_.refusal = ReadSiteList(siteListFile_).refusal;
    }
    controls_ = BuildEditorWindowLayout(this);
    connect(controls_.save, &QPushButton::clicked, this, &SiteListEditorWindow::SaveSiteListEditor);
    // The window opens for typing: with the button focused, a stray Space would save.
    controls_.text->setFocus();

    FillSiteListEditor();
}

void SiteListEditorWindow::SetMessageHandler(MessageHandler handler)
{
    showMessage_ = std::move(handler);
}

void SiteListEditorWindow::FillSiteListEditor()
{
    QString text = FromGbk(BuildSiteListEditorText(store_));
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    controls_.text->setPlainText(text);
}

void SiteListEditorWindow::SaveSiteListEditor()
{
    // The box separates lines with "\n"; the file's lines end in CR LF.
    QString text = controls_.text->toPlainText();
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    const std::string bytes = ToGbk(text);

    // A failed check abandons the save, so the user can correct the line and try again.
    if (const std::optional<SiteListTextFault> fault = FindFirstSiteListFault(bytes)) {
        ShowMessage(FaultMessage(fault->fault));
        SelectLine(fault->line);
        return;
    }

    // Writing such a character as "?" would lose it without a word.
    if (const qsizetype at = FirstNonGbkCharacter(text); at >= 0) {
        const int line = static_cast<int>(QStringView(text).left(at).count(QLatin1Char('\n')));
        const QString character = text.mid(at, text.at(at).isHighSurrogate() ? 2 : 1);
        const QString codePoint =
            QString::number(character.toUcs4().value(0), 16).toUpper().rightJustified(4, QLatin1Char('0'));
        ShowMessage(QStringLiteral("第%1行含有无法保存的字符“%2”（U+%3），请删除或替换后再保存。")
                        .arg(line + 1)
                        .arg(character, codePoint));
        SelectLine(line);
        return;
    }

    if (!MayOverwrite())
        return;

    const FileWriteResult written = WriteFileAtomically(siteListFile_, bytes);
    if (!written.ok) {
        ShowMessage(QStringLiteral("无法保存到“%1”，配置没有写入，窗口中的内容仍然保留。\n%2")
                        .arg(QString::fromStdString(siteListFile_.string()), WriteFailureReason(written)));
        return;
    }

    store_.ClearRows();
    origin_.stamp = StampOf(siteListFile_);
    origin_.refusal = LoadSiteList(store_, siteListFile_);
    if (origin_.refusal) {
        // Only a character the checks let through (a zero byte, say) can bring this about.
        ShowMessage(QStringLiteral("配置已保存到“%1”，但无法读回：%2")
                        .arg(QString::fromStdString(siteListFile_.string()),
                             QString::fromStdString(DescribeRefusal(*origin_.refusal))));
    }
    accept();
}

bool SiteListEditorWindow::MayOverwrite()
{
    const QString file = QString::fromStdString(siteListFile_.string());
    const auto refuse = [&](const SiteListRefusal& refusal) {
        ShowMessage(QStringLiteral("无法读取“%1”：%2。\n为免丢失文件里的内容，编辑器不会覆盖它；"
                                   "请先用其他编辑器改正或移走这个文件。窗口中的内容仍然保留。")
                        .arg(file, QString::fromStdString(DescribeRefusal(refusal))));
        return false;
    };
    if (StampOf(siteListFile_) == origin_.stamp)
        return origin_.refusal ? refuse(*origin_.refusal) : true;
    // Changed on disk since the rows were loaded: what it holds now is what would be lost.
    if (const std::optional<SiteListRefusal> refusal = ReadSiteList(siteListFile_).refusal)
        return refuse(*refusal);
    return Ask(QStringLiteral("“%1”在载入后被其他程序改动过。保存会覆盖这些改动，仍要保存吗？").arg(file));
}

bool SiteListEditorWindow::Ask(const QString& question)
{
    if (ask_)
        return ask_(question);
    QMessageBox box(QMessageBox::Question, windowTitle(), question, QMessageBox::Yes | QMessageBox::No, this);
    box.button(QMessageBox::Yes)->setText(QStringLiteral("覆盖"));
    box.button(QMessageBox::No)->setText(QStringLiteral("取消"));
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

void SiteListEditorWindow::SetQuestionHandler(QuestionHandler handler)
{
    ask_ = std::move(handler);
}

void SiteListEditorWindow::ShowMessage(const QString& message)
{
    if (showMessage_) {
        showMessage_(message);
        return;
    }
    QMessageBox box(QMessageBox::Warning, windowTitle(), message, QMessageBox::Ok, this);
    // Qt's own caption would be the English "OK" without a translation catalogue.
    box.button(QMessageBox::Ok)->setText(QStringLiteral("确定"));
    box.exec();
}

// Not const, though the compiler would allow it: it moves the editor's selection.
// NOLINTNEXTLINE(readability-make-member-function-const)
void SiteListEditorWindow::SelectLine(int line)
{
    const QTextBlock block = controls_.text->document()->findBlockByNumber(line);
    if (!block.isValid())
        return;
    QTextCursor cursor(block);
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    controls_.text->setTextCursor(cursor);
    controls_.text->ensureCursorVisible();
    controls_.text->setFocus();
}

}  // namespace tarvelo
