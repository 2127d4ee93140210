#pragma once

#include <QDialog>

#include <filesystem>
#include <functional>
#include <optional>

#include "gui/common/write_failure_reason.h"
#include "gui/editor/editor_window_layout.h"
#include "sitelist/site_list_file.h"

namespace tarvelo {

class RowStore;
// "编辑网址": the site list as plain text, checked line by line and saved to the
// site-list file, after which the list is cleared and loaded again from the file.
class SiteListEditorWindow : public QDialog {
    Q_OBJECT

public:
    // `origin` is where the store's rows came from; without it the file as it is now is
    // taken as what the rows show.
    SiteListEditorWindow(RowStore& store, std::filesystem::path siteListFile, QWidget* parent = nullptr,
                         std::optional<SiteListOrigin> origin = std::nullopt);

    // Shows one message to the user. By default a message box with one OK button;
    // tests replace it with a recorder so no modal box ever opens.
    using MessageHandler = std::function<void(const QString& message)>;
    void SetMessageHandler(MessageHandler handler);
    // Asks a yes-or-no question; true goes ahead. By default a message box.
    using QuestionHandler = std::function<bool(const QString& question)>;
    void SetQuestionHandler(QuestionHandler handler);

    // The list file's version and readability as the window last loaded or saved it.
    const SiteListOrigin& Origin() const { return origin_; }

private:
    void FillSiteListEditor();
    void SaveSiteListEditor();
    // Whether the file on disk may be replaced: not when it could not be read, and only
    // after asking when another program changed it since it was loaded.
    bool MayOverwrite();
    void ShowMessage(const QString& message);
    bool Ask(const QString& question);
    void SelectLine(int line);

    RowStore& store_;
    std::filesystem::path siteListFile_;
    SiteListOrigin origin_;
    MessageHandler showMessage_;
    QuestionHandler ask_;

    EditorWindowControls controls_;
};

}  // namespace tarvelo
