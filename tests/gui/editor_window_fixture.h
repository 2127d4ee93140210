#pragma once

#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "gui/common/gbk_qstring.h"
#include "gui/editor/site_list_editor_window.h"
#include "sitelist/row_store.h"

namespace tarvelo::test {

inline void Put(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

inline SiteRow Row(const std::string& domain, const std::string& keywords)
{
    SiteRow row;
    row[kColumnSite] = domain;
    row[kColumnKeywordRanking] = keywords;
    return row;
}

// The store's rows as "domain|keywords", top row first.
inline QStringList Rows(const RowStore& store)
{
    QStringList rows;
    for (int row = 0; row < store.RowCount(); ++row) {
        rows << FromGbk(store.ReadCell(row, kColumnSite) + "|" + store.ReadCell(row, kColumnKeywordRanking));
    }
    return rows;
}

// What the editor's suites share: a store and a list file in a fresh scratch folder for
// each test, and an editor over them whose messages and questions are recorded. The
// suites' init() calls StartTest().
class EditorWindowFixture {
protected:
    // False when there is no scratch folder to keep the list in.
    bool StartTest()
    {
        directory_ = std::make_unique<QTemporaryDir>();
        if (!directory_->isValid())
            return false;
        file_ = std::filesystem::path(directory_->path().toStdString()) / std::filesystem::path(u8"配置.txt");
        store_.ClearRows();
        messages_.clear();
        questions_.clear();
        answer_ = false;
        return true;
    }

    // An editor over `store_` and `file_`, with messages recorded instead of shown.
    std::unique_ptr<SiteListEditorWindow> Open()
    {
        auto window = std::make_unique<SiteListEditorWindow>(store_, file_);
        window->SetMessageHandler([this](const QString& message) { messages_ << message; });
        window->SetQuestionHandler([this](const QString& question) {
            questions_ << question;
            return answer_;
        });
        window->show();
        return window;
    }

    static QPlainTextEdit* Box(QWidget* window)
    {
        return window->findChild<QPlainTextEdit*>(QStringLiteral("编辑框1"));
    }
    static QPushButton* SaveButton(QWidget* window) { return window->findChild<QPushButton*>(QStringLiteral("按钮1")); }

    std::unique_ptr<QTemporaryDir> directory_;
    std::filesystem::path file_;
    RowStore store_;
    QStringList messages_;
    QStringList questions_;
    bool answer_ = false;
};

}  // namespace tarvelo::test
