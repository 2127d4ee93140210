#include "gui/settings/settings_window.h"

#include <QAbstractItemDelegate>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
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
#include "gui/settings/settings_window_fields.h"
#include "settings/settings_file.h"
#include "web/webhook_post.h"

namespace tarvelo {
namespace {

using settings_window::FromUtf8;
using settings_window::HostKeys;
using settings_window::kHostColumn;

int HostColumnCount()
{
    return static_cast<int>(HostKeys().size()) + 1;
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

SettingsWindow::SettingsWindow(const Settings& settings, std::filesystem::path file, QWidget* parent)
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
    for (const SettingsSection section : kKeyTableSections) {
        auto* group = new QGroupBox(FromUtf8(Section(section).title));
        AddFields(section, new QFormLayout(group));
        // The group owns the layout it is made with, and the window's layout takes the
        // group below; the analyzer sees neither and calls the layout lost here.
        // NOLINTNEXTLINE(clang-analyzer-cplusplus.NewDeleteLeaks)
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
        case KeyKind::kText: {
            auto* edit = new QLineEdit;
            edit->setObjectName(FromUtf8(key.field));
            edit->setToolTip(FromUtf8(key.name));
            edit->setMaxLength(static_cast<int>(key.maximum));
            edit->setPlaceholderText(QStringLiteral("http:// 或 https:// 开头；空表示不发送"));
            layout->addRow(FromUtf8(key.caption), edit);
            texts_.emplace_back(place, edit);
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

    for (const auto& [place, edit] : texts_)
        edit->setText(FromUtf8(MaskWebhookUrl(place->Text(settings))));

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
    std::sort(rows.begin(), rows.end(), std::greater<>());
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
    for (const auto& [place, edit] : texts_) {
        if (problem.table == Section(place->key->section).name && problem.key == place->key->name) {
            edit->setFocus();
            edit->selectAll();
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
