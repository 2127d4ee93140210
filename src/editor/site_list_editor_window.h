#pragma once

#include <QDialog>

#include <filesystem>
#include <functional>

#include "ui/editor_window_layout.h"

namespace tarvelo {

class RowStore;
struct FileWriteResult;

// Why a save failed, in a sentence for the user.
QString WriteFailureReason(const FileWriteResult& result);

// "编辑网址": the site list as plain text, checked line by line and saved to the
// site-list file, after which the list is cleared and loaded again from the file.
class SiteListEditorWindow : public QDialog {
    Q_OBJECT

public:
    SiteListEditorWindow(RowStore& store, std::filesystem::path siteListFile,
                         QWidget* parent = nullptr);

    // Shows one message to the user. By default a message box with one OK button;
    // tests replace it with a recorder so no modal box ever opens.
    using MessageHandler = std::function<void(const QString& message)>;
    void SetMessageHandler(MessageHandler handler);

private:
    void FillSiteListEditor();
    void SaveSiteListEditor();
    void ShowMessage(const QString& message);
    void SelectLine(int line);

    RowStore& store_;
    std::filesystem::path siteListFile_;
    MessageHandler showMessage_;

    EditorWindowControls controls_;
};

}  // namespace tarvelo
