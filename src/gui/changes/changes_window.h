#pragma once

#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "gui/changes/comparison_model.h"
#include "history/recorded_passes.h"
#include "sitelist/own_files.h"

class QButtonGroup;
class QComboBox;
class QLabel;
class QPushButton;
class QTableView;

namespace tarvelo {

// "变化": two passes of the history side by side, one line per site and metric (and per
// keyword for rankings) with the earlier value, the later value and the change. The
// newest pass and the one before it are picked at first; any two may be. Not modal, and
// the history is read on threads of their own, so the list and its passes go on.
class ChangesWindow : public QWidget {
    Q_OBJECT

public:
    // `ownFiles` are the files an export may never replace.
    ChangesWindow(std::filesystem::path database, std::vector<OwnFile> ownFiles, QWidget* parent = nullptr);

    // Asks where to save the export; an empty answer cancels. By default a file dialog.
    using SavePathChooser = std::function<QString(const QString& suggested)>;
    void SetSavePathChooser(SavePathChooser chooser);
    // Tells the user why an export was not written; by default a message box.
    using MessageHandler = std::function<void(const QString& message)>;
    void SetMessageHandler(MessageHandler handler);

Q_SIGNALS:
    // The comparison of the picked passes, or why there is none, is on screen.
    void ComparisonDisplayed();

private:
    void ReadListing();
    void ShowListing(const PassListingRead& listing);
    // Reads the two picked passes and compares them off the GUI thread; a later pick
    // supersedes a reading still under way.
    void Compare();
    void ShowLines(std::vector<ComparedLine> lines);
    void ShowMessage(const QString& text);
    void UpdateCount();
    void ExportShown();
    QString SuggestedExportName() const;

    const std::filesystem::path database_;
    const std::vector<OwnFile> ownFiles_;
    std::vector<PassListing> passes_;
    std::uint64_t reading_ = 0;  // the newest reading started; older ones are dropped
    SavePathChooser chooseSavePath_;
    MessageHandler showMessage_;

    QComboBox* earlier_ = nullptr;
    QComboBox* later_ = nullptr;
    QButtonGroup* shown_ = nullptr;
    QPushButton* refresh_ = nullptr;
    QPushButton* export_ = nullptr;
    QTableView* table_ = nullptr;
    QLabel* status_ = nullptr;
    ComparisonModel* model_ = nullptr;
    ComparisonFilter* filter_ = nullptr;
};

}  // namespace tarvelo
