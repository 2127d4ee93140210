#pragma once

#include <QWidget>

#include <filesystem>
#include <memory>

#include "sitelist/row_store.h"
#include "ui/main_window_layout.h"

namespace tarvelo {

class QueryEngine;
class RowStoreModel;

// The main window: the site list and the commands around it. It owns the row store, the
// list's model over it and the query engine that writes into it.
class MainWindow : public QWidget {
    Q_OBJECT

public:
    // Creating the window applies the default skin and then loads `siteListFile` into
    // the list. The editor saves to the same file.
    explicit MainWindow(std::filesystem::path siteListFile, QWidget* parent = nullptr);
    // Waits for running look-ups, the double-click re-run's included, so none uses an
    // engine or writes into a store that is gone. The program itself never gets here: it
    // ends without waiting (see ExitNow).
    ~MainWindow() override;

    RowStore& Store() { return store_; }
    QueryEngine& Engine() { return *engine_; }
    const MainWindowControls& Controls() const { return controls_; }

private:
    void ConnectCommands();
    void SelectAllLookups();
    void OpenSupportPage();
    void OpenSiteListEditor();
    void OpenKeywordWindow();
    void QueryAll();
    void RetryFailed();
    void RerunCurrentRow();
    void ShowToolsMenu(const QPoint& position);
    void VisitCurrentSite();
    void OpenCurrentSeoDetails();
    int ThreadLimit() const;
    // The current row's domain, decoded for display; empty when no row is current.
    QString CurrentDomain() const;

    bool eventFilter(QObject* watched, QEvent* event) override;

    // The re-runs whose threads may still use the engine. Shared with those threads,
    // which count themselves out when they are done with it.
    struct RerunsInFlight;
    std::shared_ptr<RerunsInFlight> reruns_;

    std::filesystem::path siteListFile_;
    RowStore store_;
    std::unique_ptr<RowStoreModel> model_;
    std::unique_ptr<QueryEngine> engine_;
    MainWindowControls controls_;
};

}  // namespace tarvelo
