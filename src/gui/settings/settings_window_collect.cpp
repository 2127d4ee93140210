#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTableWidget>

#include "gui/settings/settings_window.h"
#include "gui/settings/settings_window_fields.h"
#include "web/webhook_post.h"

// Reading what the user typed back into Settings, with the same checks as the file
// reader; the first fault is shown where it is.

namespace tarvelo {

using settings_window::FromUtf8;
using settings_window::HostKeys;
using settings_window::kHostColumn;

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
    if (!CollectTexts(settings))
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

bool SettingsWindow::CollectTexts(Settings& settings)
{
    for (const auto& [place, edit] : texts_) {
        const std::string text = edit->text().trimmed().toStdString();
        const std::string& saved = place->Text(saved_);
        // Left as shown, the field stands for the saved text, token and all.
        if (text == MaskWebhookUrl(saved)) {
            place->text(settings) = saved;
            continue;
        }
        if (WebhookHasToken(text) && MaskWebhookUrl(text) == text) {
            ShowMessage(QStringLiteral("“%1”改过了，请重新填写其中的口令（*** 只是遮住的原值）。")
                            .arg(FromUtf8(place->key->name)));
            edit->setFocus();
            edit->selectAll();
            return false;
        }
        place->text(settings) = text;
    }
    return true;
}

}  // namespace tarvelo
