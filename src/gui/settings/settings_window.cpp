#include "gui/settings/settings_window.h"

#include <QAbstractItemDelegate>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTextBlock>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <functional>

#include "gui/common/write_failure_reason.h"
#include "settings/settings_file.h"

namespace tarvelo {
namespace {

// The host's name, then one column per key of a host table.
constexpr int kHostColumn = 0;

std::vector<const KeyPlace*> HostKeys()
{
    return KeysOf(SettingsSection::kHosts);
}

int HostColumnCount()
{
    return static_cast<int>(HostKeys().size()) + 1;
}

QString FromUtf8(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QSpinBox* SpinBox(const SettingKey& key)
{
    auto* box = new QSpinBox;
    box->setRange(static_cast<int>(key.minimum), static_cast<int>(key.maximum));
    box->setSuffix(FromUtf8(key.unit));
    box->setObjectName(FromUtf8(key.field));
    box->setToolTip(FromUtf8(key.name));
    if (!key.zeroCaption.empty())
        box->setSpecialValueText(FromUtf8(key.zeroCaption));
    return box;
}

void ShowWarning(QWidget* parent, const QString& title, const QString& message)
{
    QMessageBox box(QMessageBox::Warning, title, message, QMessageBox::Ok, parent);
    // Qt's own caption would be the English "OK" without a translation catalogue.
    box.button(QMessageBox::Ok)->setText(QStringLiteral("确定"));
    box.exec();
}

}  // namespace

SettingsWindow::SettingsWindow(Settings settings, std::filesystem::path file, QWidget* parent)
    : QDialog(parent)
    , file_(std::move(file))
    , saved_(settings)
{
    setWindowTitle(QStringLiteral("设置"));

    const QString hostsTitle = FromUtf8(Section(SettingsSection::kHosts).title);
    auto* hostsGroup = new QGroupBox(hostsTitle);
    hosts_ = new QTableWidget(0, HostColumnCount());
    hosts_->setObjectName(QStringLiteral("hosts"));
    hosts_->setAccessibleName(hostsTitle);
    QStringList titles{QStringLiteral("主机")};
    for (const KeyPlace* place : HostKeys())
        titles << FromUtf8(place->key->caption);
    hosts_->setHorizontalHeaderLabels(titles);
    hosts_->horizontalHeader()->setSectionResizeMode(kHostColumn, QHeaderView::Stretch);
    hosts_->verticalHeader()->setVisible(false);
    hosts_->setSelectionBehavior(QAbstractItemView::SelectItems);
    auto* addHost = new QPushButton(QStringLiteral("添加主机"));
    addHost->setObjectName(QStringLiteral("addHost"));
    auto* removeHost = new QPushButton(QStringLiteral("删除主机"));
    removeHost->setObjectName(QStringLiteral("removeHost"));
    auto* hostButtons = new QHBoxLayout;
    hostButtons->addWidget(new QLabel(QStringLiteral("没有列出的主机不限节奏；上限 0 表示不限。")), 1);
    hostButtons->addWidget(addHost);
    hostButtons->addWidget(removeHost);
    auto* hostsLayout = new QVBoxLayout(hostsGroup);
    hostsLayout->addWidget(hosts_);
    hostsLayout->addLayout(hostButtons);

    // The other tables, a group each; the proxy list is the one that grows with the window.
    std::vector<std::pair<QGroupBox*, int>> groups;
    for (const SettingsSection section :
         {SettingsSection::kBackoff, SettingsSection::kProxies, SettingsSection::kHistory}) {
        auto* group = new QGroupBox(FromUtf8(Section(section).title));
        AddFields(section, new QFormLayout(group));
        groups.emplace_back(group, section == SettingsSection::kProxies ? 1 : 0);
    }

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel);
    QPushButton* save = buttons->button(QDialogButtonBox::Save);
    save->setText(QStringLiteral("保存(&S)"));
    save->setObjectName(QStringLiteral("save"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    // Return ends the cell being typed in, not the window: there may be more to change.
    for (QPushButton* button : {save, buttons->button(QDialogButtonBox::Cancel), addHost, removeHost}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(hostsGroup, 1);
    for (const auto& [group, stretch] : groups)
        layout->addWidget(group, stretch);
    layout->addWidget(buttons);

    connect(addHost, &QPushButton::clicked, this, [this] {
        AddHostRow({}, {});
        hosts_->setCurrentCell(hosts_->rowCount() - 1, kHostColumn);
        hosts_->setFocus();
        hosts_->editItem(hosts_->currentItem());
    });
    connect(removeHost, &QPushButton::clicked, this, &SettingsWindow::RemoveHostRows);
    connect(buttons, &QDialogButtonBox::accepted, this, &SettingsWindow::Save);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    Fill(settings);
    resize(620, 640);
}

void SettingsWindow::AddFields(SettingsSection section, QFormLayout* layout)
{
    for (const KeyPlace* place : KeysOf(section)) {
        const SettingKey& key = *place->key;
        switch (key.kind) {
        case KeyKind::kSwitch: {
            auto* box = new QCheckBox(FromUtf8(key.caption));
            box->setObjectName(FromUtf8(key.field));
            layout->addRow(box);
            switches_.emplace_back(place, box);
            break;
        }
        case KeyKind::kInteger: {
            QSpinBox* box = SpinBox(key);
            layout->addRow(FromUtf8(key.caption), box);
            numbers_.emplace_back(place, box);
            break;
        }
        case KeyKind::kProxyList:
            proxies_ = new QPlainTextEdit;
            proxies_->setObjectName(FromUtf8(key.field));
            proxies_->setAccessibleName(QStringLiteral("代理，每行一个"));
            proxies_->setLineWrapMode(QPlainTextEdit::NoWrap);
            proxies_->setTabChangesFocus(true);
            proxies_->setPlaceholderText(
                QStringLiteral("每行一个，例如 http://user:password@10.0.0.1:8080 或 socks5h://10.0.0.2:1080"));
            layout->addRow(new QLabel(FromUtf8(key.caption)));
            layout->addRow(proxies_);
            break;
        }
    }
}

void SettingsWindow::SetMessageHandler(MessageHandler handler)
{
    showMessage_ = std::move(handler);
}

void SettingsWindow::Fill(const Settings& settings)
{
    for (const auto& [host, pacing] : settings.hosts)
        AddHostRow(FromUtf8(host), pacing);
    for (const auto& [place, box] : switches_)
        box->setChecked(place->Get(settings) != 0);
    for (const auto& [place, box] : numbers_)
        box->setValue(static_cast<int>(place->Get(settings)));

    proxyUrls_ = settings.proxies.list;
    QStringList shown;
    for (const std::string& url : proxyUrls_)
        shown << FromUtf8(MaskProxyPassword(url));
    proxies_->setPlainText(shown.join(QLatin1Char('\n')));
}

void SettingsWindow::AddHostRow(const QString& host, const HostPacing& pacing)
{
    const int row = hosts_->rowCount();
    hosts_->insertRow(row);
    hosts_->setItem(row, kHostColumn, new QTableWidgetItem(host));
    int column = kHostColumn;
    for (const KeyPlace* place : HostKeys()) {
        auto* item = new QTableWidgetItem(QString::number(pacing.*place->host));
        item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        hosts_->setItem(row, ++column, item);
    }
}

void SettingsWindow::RemoveHostRows()
{
    QList<int> rows;
    for (const QTableWidgetItem* item : hosts_->selectedItems()) {
        if (!rows.contains(item->row()))
            rows << item->row();
    }
    if (rows.isEmpty() && hosts_->currentRow() >= 0)
        rows << hosts_->currentRow();
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    for (const int row : rows)
        hosts_->removeRow(row);
}

void SettingsWindow::Save()
{
    // A cell still open when the button is pressed holds what the user sees there.
    if (QWidget* editor = hosts_->indexWidget(hosts_->currentIndex()))
        Q_EMIT hosts_->itemDelegate()->commitData(editor);
    const std::optional<Settings> settings = Collect();
    if (!settings)
        return;
    const SettingsSaveResult saved = SaveSettings(file_, *settings);
    const QString path = FromUtf8(file_.string());
    if (!saved.ok) {
        if (!saved.write.error.empty()) {
            ShowMessage(QStringLiteral("无法保存到“%1”，设置没有写入，窗口中的内容仍然保留。\n%2")
                            .arg(path, WriteFailureReason(saved.write)));
        } else {
            ShowMessage(FromUtf8(saved.message) + QStringLiteral("\n设置没有写入，窗口中的内容仍然保留。"));
        }
        return;
    }
    if (!saved.backup.empty()) {
        ShowMessage(QStringLiteral("“%1”的写法无法就地修改，已按标准格式重写，原来的注释没有保留；"
                                   "原文件另存为“%2”。")
                        .arg(path, FromUtf8(saved.backup.string())));
    }
    saved_ = *settings;
    accept();
}

std::optional<Settings> SettingsWindow::Collect()
{
    Settings settings;
    if (!CollectHosts(settings))
        return std::nullopt;
    for (const auto& [place, box] : switches_)
        place->Set(settings, box->isChecked() ? 1 : 0);
    for (const auto& [place, box] : numbers_)
        place->Set(settings, box->value());
    if (!CollectProxies(settings))
        return std::nullopt;
    if (const std::optional<SettingsProblem> problem = ValidateSettings(settings)) {
        ShowProblem(*problem);
        return std::nullopt;
    }
    return settings;
}

bool SettingsWindow::CollectHosts(Settings& settings)
{
    auto refuse = [this](int row, int column, const QString& message) {
        ShowMessage(QStringLiteral("主机表第 %1 行：").arg(row + 1) + message);
        hosts_->setCurrentCell(row, column);
        hosts_->setFocus();
        return false;
    };
    for (int row = 0; row < hosts_->rowCount(); ++row) {
        QStringList texts;
        for (int column = 0; column < hosts_->columnCount(); ++column) {
            const QTableWidgetItem* item = hosts_->item(row, column);
            texts << (item ? item->text().trimmed() : QString());
        }
        // A row added and left as it came is no host: an empty cell stands for the default.
        const std::vector<const KeyPlace*> keys = HostKeys();
        bool untouched = texts[kHostColumn].isEmpty();
        for (std::size_t i = 0; i < keys.size() && untouched; ++i) {
            const QString& text = texts[static_cast<int>(i) + 1];
            untouched = text.isEmpty() || text == QString::number(keys[i]->key->fallback);
        }
        if (untouched)
            continue;
        const std::string host = ToLowerAscii(texts[kHostColumn].toStdString());
        if (const std::optional<std::string> problem = CheckHostName(host))
            return refuse(row, kHostColumn, QStringLiteral("主机名不可用：") + FromUtf8(*problem));
        if (settings.hosts.count(host) != 0)
            return refuse(row, kHostColumn, QStringLiteral("主机 \"%1\" 在前面已经有了").arg(FromUtf8(host)));
        HostPacing pacing;
        int column = kHostColumn;
        for (const KeyPlace* place : keys) {
            const SettingKey& key = *place->key;
            const QString& text = texts[++column];
            bool number = true;
            const long long value = text.isEmpty() ? key.fallback : text.toLongLong(&number);
            if (!number || value < key.minimum || value > key.maximum) {
                return refuse(row, column,
                              QStringLiteral("主机 \"%1\" 的").arg(FromUtf8(host)) + FromUtf8(IntegerKeyProblem(key)));
            }
            pacing.*place->host = static_cast<int>(value);
        }
        settings.hosts[host] = pacing;
    }
    return true;
}

bool SettingsWindow::CollectProxies(Settings& settings)
{
    const QStringList lines = proxies_->toPlainText().split(QLatin1Char('\n'));
    std::vector<bool> used(proxyUrls_.size(), false);
    for (int line = 0; line < lines.size(); ++line) {
        const std::string text = lines[line].trimmed().toStdString();
        if (text.empty())
            continue;
        std::optional<std::string> url;
        // A line left as shown stands for the proxy it shows, real password and all.
        for (std::size_t i = 0; i < proxyUrls_.size() && !url; ++i) {
            if (!used[i] && MaskProxyPassword(proxyUrls_[i]) == text) {
                used[i] = true;
                url = proxyUrls_[i];
            }
        }
        if (!url && ProxyHasPassword(text) && MaskProxyPassword(text) == text) {
            ShowMessage(
                QStringLiteral("代理第 %1 行改过了，请重新填写它的密码（*** 只是遮住的原密码）。").arg(line + 1));
            SelectProxyLine(line);
            return false;
        }
        if (!url)
            url = text;
        if (const std::optional<std::string> problem = CheckProxyUrl(*url)) {
            ShowMessage(QStringLiteral("代理第 %1 行：").arg(line + 1) + FromUtf8(*problem));
            SelectProxyLine(line);
            return false;
        }
        settings.proxies.list.push_back(*url);
    }
    return true;
}

void SettingsWindow::ShowProblem(const SettingsProblem& problem)
{
    ShowMessage(FromUtf8(problem.message));
    for (const auto& [place, box] : numbers_) {
        if (problem.table == Section(place->key->section).name && problem.key == place->key->name) {
            box->setFocus();
            box->selectAll();
            return;
        }
    }
    if (problem.table == Section(kProxyListKey.section).name)
        proxies_->setFocus();
    else
        hosts_->setFocus();
}

void SettingsWindow::SelectProxyLine(int line)
{
    const QTextBlock block = proxies_->document()->findBlockByNumber(line);
    if (!block.isValid())
        return;
    QTextCursor cursor(block);
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    proxies_->setTextCursor(cursor);
    proxies_->setFocus();
}

void SettingsWindow::ShowMessage(const QString& message)
{
    if (showMessage_) {
        showMessage_(message);
        return;
    }
    ShowWarning(this, windowTitle(), message);
}

std::optional<Settings> EditSettings(QWidget* parent, const std::filesystem::path& file,
                                     const SettingsWindow::MessageHandler& showMessage)
{
    const SettingsResult loaded = LoadSettings(file);
    if (const SettingsError* error = std::get_if<SettingsError>(&loaded)) {
        const QString message = FromUtf8(error->message)
                                + QStringLiteral("\n请先用文本编辑器改正，再打开设置窗口（保存会覆盖文件中的内容）。");
        if (showMessage)
            showMessage(message);
        else
            ShowWarning(parent, QStringLiteral("设置"), message);
        return std::nullopt;
    }
    SettingsWindow window(std::get<Settings>(loaded), file, parent);
    if (showMessage)
        window.SetMessageHandler(showMessage);
    if (window.exec() != QDialog::Accepted)
        return std::nullopt;
    return window.Saved();
}

}  // namespace tarvelo
