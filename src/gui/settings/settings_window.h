#pragma once

#include <QDialog>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "settings/settings.h"

class QCheckBox;
class QFormLayout;
class QLineEdit;
class QPlainTextEdit;
class QSpinBox;
class QTableWidget;
class QWidget;

namespace tarvelo {

// "设置": the values of tarvelo.toml in a small window — per-host pacing, the back-off,
// the proxies, the history and the alerts. Checks with the same code as the file reader; saves through the
// core's saver, which keeps the file's comments. A bad value is named with where it
// is, and the window stays open with everything the user typed.
class SettingsWindow : public QDialog {
    Q_OBJECT

public:
    SettingsWindow(const Settings& settings, std::filesystem::path file, QWidget* parent = nullptr);

    // Shows one message to the user. By default a message box with one OK button;
    // tests replace it with a recorder so no modal box ever opens.
    using MessageHandler = std::function<void(const QString& message)>;
    void SetMessageHandler(MessageHandler handler);

    // What the last successful save wrote.
    const Settings& Saved() const { return saved_; }

private:
    void Fill(const Settings& settings);
    void AddHostRow(const QString& host, const HostPacing& pacing);
    void RemoveHostRows();
    void Save();
    std::optional<Settings> Collect();
    bool CollectHosts(Settings& settings);
    bool CollectProxies(Settings& settings);
    bool CollectTexts(Settings& settings);
    void ShowProblem(const SettingsProblem& problem);
    void SelectProxyLine(int line);
    void ShowMessage(const QString& message);

    std::filesystem::path file_;
    Settings saved_;
    // The proxies as read, passwords included; the box shows them masked.
    std::vector<std::string> proxyUrls_;
    MessageHandler showMessage_;

    // The fields of one table's keys, added to `layout` in the table's order.
    void AddFields(SettingsSection section, QFormLayout* layout);

    QTableWidget* hosts_ = nullptr;
    QPlainTextEdit* proxies_ = nullptr;
    // The field of each key outside the host tables.
    std::vector<std::pair<const KeyPlace*, QCheckBox*>> switches_;
    std::vector<std::pair<const KeyPlace*, QSpinBox*>> numbers_;
    // A text may carry a token: the field shows it masked, and left as shown keeps it.
    std::vector<std::pair<const KeyPlace*, QLineEdit*>> texts_;
};

// Opens the settings window over `file` and returns what it saved, or nothing when
// the user cancelled. A file that does not read is reported instead, and no window
// opens: a save over it would lose what the user wrote there.
std::optional<Settings> EditSettings(QWidget* parent, const std::filesystem::path& file,
                                     const SettingsWindow::MessageHandler& showMessage = {});

}  // namespace tarvelo
