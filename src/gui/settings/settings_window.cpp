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

enum HostColumn { kHostColumn, kGapColumn, kJitterColumn, kParallelColumn, kHostColumnCount };

struct NumberColumn {
    int column;
    const IntegerKey* key;
    int HostPacing::*field;
};

const std::array<NumberColumn, 3> kNumberColumns{{{kGapColumn, &kMinGapMsKey, &HostPacing::minGapMs},
                                                  {kJitterColumn, &kJitterMsKey, &HostPacing::jitterMs},
                                                  {kParallelColumn, &kMaxParallelKey, &HostPacing::maxParallel}}};

QString FromUtf8(const std::string& text)
{
    return QString::fromStdString(text);
}

QSpinBox* SpinBox(const IntegerKey& key, const QString& suffix, const QString& objectName)
{
    auto* box = new QSpinBox;
    box->setRange(static_cast<int>(key.minimum), static_cast<int>(key.maximum));
    box->setSuffix(suffix);
    box->setObjectName(objectName);
    box->setToolTip(FromUtf8(std::string(key.name)));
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

    auto* hostsGroup = new QGroupBox(QStringLiteral("每个主机的节奏"));
    hosts_ = new QTableWidget(0, kHostColumnCount);
    hosts_->setObjectName(QStringLiteral("hosts"));
    hosts_->setAccessibleName(QStringLiteral("每个主机的节奏"));
    hosts_->setHorizontalHeaderLabels({QStringLiteral("主机"),
                                       QStringLiteral("最小间隔（毫秒）"),
                                       QStringLiteral("随机附加（毫秒）"),
                                       QStringLiteral("同时请求上限")});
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

    auto* backoffGroup = new QGroupBox(QStringLiteral("被拦截时暂停"));
    backoffEnabled_ = new QCheckBox(QStringLiteral("被拦截时暂停对该主机的请求"));
    backoffEnabled_->setObjectName(QStringLiteral("backoffEnabled"));
    firstPause_ = SpinBox(kFirstPauseSKey, QStringLiteral(" 秒"), QStringLiteral("firstPause"));
    maxPause_ = SpinBox(kMaxPauseSKey, QStringLiteral(" 秒"), QStringLiteral("maxPause"));
    tries_ = SpinBox(kTriesKey, QStringLiteral(" 次"), QStringLiteral("tries"));
    auto* backoffLayout = new QFormLayout(backoffGroup);
    backoffLayout->addRow(backoffEnabled_);
    backoffLayout->addRow(QStringLiteral("首次暂停："), firstPause_);
    backoffLayout->addRow(QStringLiteral("最长暂停："), maxPause_);
    backoffLayout->addRow(QStringLiteral("同一请求最多发送："), tries_);

    auto* proxyGroup = new QGroupBox(QStringLiteral("代理"));
    proxies_ = new QPlainTextEdit;
    proxies_->setObjectName(QStringLiteral("proxies"));
    proxies_->setAccessibleName(QStringLiteral("代理，每行一个"));
    proxies_->setLineWrapMode(QPlainTextEdit::NoWrap);
    proxies_->setTabChangesFocus(true);
    proxies_->setPlaceholderText(
        QStringLiteral("每行一个，例如 http://user:password@10.0.0.1:8080 或 socks5h://10.0.0.2:1080"));
    restAfterFailures_ = SpinBox(kRestAfterFailuresKey, QStringLiteral(" 次"), QStringLiteral("restAfterFailures"));
    restSeconds_ = SpinBox(kRestSKey, QStringLiteral(" 秒"), QStringLiteral("restSeconds"));
    auto* proxyLayout = new QFormLayout(proxyGroup);
    proxyLayout->addRow(new QLabel(
        QStringLiteral("每行一个（http://、https://、socks5h://）；密码显示为 ***，不改这一行就保留原密码。")));
    proxyLayout->addRow(proxies_);
    proxyLayout->addRow(QStringLiteral("连续失败几次后休息："), restAfterFailures_);
    proxyLayout->addRow(QStringLiteral("休息时长："), restSeconds_);

    auto* historyGroup = new QGroupBox(QStringLiteral("历史记录"));
    keepDays_ = SpinBox(kKeepDaysKey, QStringLiteral(" 天"), QStringLiteral("keepDays"));
    keepDays_->setSpecialValueText(QStringLiteral("全部保留"));
    auto* historyLayout = new QFormLayout(historyGroup);
    historyLayout->addRow(QStringLiteral("每次查询后删除多少天以前的记录："), keepDays_);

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
    layout->addWidget(backoffGroup);
    layout->addWidget(proxyGroup, 1);
    layout->addWidget(historyGroup);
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

void SettingsWindow::SetMessageHandler(MessageHandler handler)
{
    showMessage_ = std::move(handler);
}

void SettingsWindow::Fill(const Settings& settings)
{
    for (const auto& [host, pacing] : settings.hosts)
        AddHostRow(FromUtf8(host), pacing);
    backoffEnabled_->setChecked(settings.backoff.enabled);
    firstPause_->setValue(settings.backoff.firstPauseS);
    maxPause_->setValue(settings.backoff.maxPauseS);
    tries_->setValue(settings.backoff.tries);

    proxyUrls_ = settings.proxies.list;
    QStringList shown;
    for (const std::string& url : proxyUrls_)
        shown << FromUtf8(MaskProxyPassword(url));
    proxies_->setPlainText(shown.join(QLatin1Char('\n')));
    restAfterFailures_->setValue(settings.proxies.restAfterFailures);
    keepDays_->setValue(settings.history.keepDays);
    restSeconds_->setValue(settings.proxies.restS);
}

void SettingsWindow::AddHostRow(const QString& host, const HostPacing& pacing)
{
    const int row = hosts_->rowCount();
    hosts_->insertRow(row);
    hosts_->setItem(row, kHostColumn, new QTableWidgetItem(host));
    for (const NumberColumn& column : kNumberColumns) {
        auto* item = new QTableWidgetItem(QString::number(pacing.*column.field));
        item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        hosts_->setItem(row, column.column, item);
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
    settings.backoff = {backoffEnabled_->isChecked(), firstPause_->value(), maxPause_->value(), tries_->value()};
    if (!CollectProxies(settings))
        return std::nullopt;
    settings.proxies.restAfterFailures = restAfterFailures_->value();
    settings.proxies.restS = restSeconds_->value();
    settings.history.keepDays = keepDays_->value();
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
        std::array<QString, kHostColumnCount> texts;
        for (int column = 0; column < kHostColumnCount; ++column) {
            const QTableWidgetItem* item = hosts_->item(row, column);
            texts[static_cast<std::size_t>(column)] = item ? item->text().trimmed() : QString();
        }
        // A row added and left as it came is no host.
        if (texts[kHostColumn].isEmpty() && std::all_of(texts.begin() + 1, texts.end(), [](const QString& text) {
                return text.isEmpty() || text == QLatin1String("0");
            }))
            continue;
        const std::string host = ToLowerAscii(texts[kHostColumn].toStdString());
        if (const std::optional<std::string> problem = CheckHostName(host))
            return refuse(row, kHostColumn, QStringLiteral("主机名不可用：") + FromUtf8(*problem));
        if (settings.hosts.count(host) != 0)
            return refuse(row, kHostColumn, QStringLiteral("主机 \"%1\" 在前面已经有了").arg(FromUtf8(host)));
        HostPacing pacing;
        for (const NumberColumn& column : kNumberColumns) {
            const QString& text = texts[static_cast<std::size_t>(column.column)];
            bool number = true;
            const long long value = text.isEmpty() ? 0 : text.toLongLong(&number);
            if (!number || value < column.key->minimum || value > column.key->maximum) {
                return refuse(
                    row,
                    column.column,
                    QStringLiteral("主机 \"%1\" 的").arg(FromUtf8(host)) + FromUtf8(IntegerKeyProblem(*column.key)));
            }
            pacing.*column.field = static_cast<int>(value);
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
    const std::array<std::pair<const IntegerKey*, QSpinBox*>, 5> boxes{{{&kFirstPauseSKey, firstPause_},
                                                                        {&kMaxPauseSKey, maxPause_},
                                                                        {&kTriesKey, tries_},
                                                                        {&kRestAfterFailuresKey, restAfterFailures_},
                                                                        {&kRestSKey, restSeconds_}}};
    for (const auto& [key, box] : boxes) {
        if (problem.key == key->name) {
            box->setFocus();
            box->selectAll();
            return;
        }
    }
    if (problem.table == "proxies")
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
