/*
 * Builds the report dialog from the history's passes, the selected sites and a start folder, and
 * turns its controls into a ReportRequest. The constructor fills both pass pickers from the same
 * list, lays out the span, site and file groups, and connects each control that bears on the span
 * or the file to UpdateState. UpdateState enables the controls of the chosen span and enables OK
 * only when Request yields a value. Request relies on Span and ReportFileName to refuse a reversed
 * span, a refused day range or an empty file.
 */
#include "gui/report/report_dialog.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDate>
#include <QDateEdit>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <utility>

#include "gui/common/place_control.h"

namespace tarvelo {
namespace {

// The span's default range of days: the last 30, today's included.
constexpr int kDefaultDays = 30;

// Whole milliseconds since the epoch, shown in the local zone; anything finer than a millisecond
// is dropped.
QDateTime LocalTime(std::chrono::system_clock::time_point time)
{
    const qint64 milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(milliseconds).toLocalTime();
}

// A pass in a picker: when it started, and of the sites it finished how many it
// finished without a failure or a block.
QString PassText(const PassListing& pass)
{
    // Start to the minute, then complete over finished rows, with one mark added for a pass that
    // has no end and another for a suspect pass.
    QString text = LocalTime(pass.startedAt).toString(QStringLiteral("yyyy-MM-dd HH:mm"))
                   + QStringLiteral("  完成 %1/%2").arg(pass.rowsComplete).arg(pass.rowsFinished);
    if (!pass.endedAt)
        text += QStringLiteral("（未查完）");
    if (pass.suspect)
        text += QStringLiteral("（可疑）");
    return text;
}

// Gives a widget the object name that finds it and the accessible name that screen readers
// announce. It returns the same pointer so a widget can be made and named in one expression.
template <typename Widget>
Widget* Named(Widget* widget, const QString& name, const QString& accessibleName)
{
    widget->setObjectName(name);
    widget->setAccessibleName(accessibleName);
    return widget;
}

// With a buddy, the label's & shortcut moves focus to that control.
QLabel* BuddyLabel(const QString& caption, QWidget* buddy)
{
    auto* label = new QLabel(caption);
    label->setBuddy(buddy);
    return label;
}

QDateEdit* NewDateEdit(const QString& name, const QString& accessibleName, const QDate& date)
{
    auto* edit = Named(new QDateEdit(date), name, accessibleName);
    edit->setCalendarPopup(true);
    edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    return edit;
}

}  // namespace

QString ReportFileName(const QString& typed)
{
    // Surrounding spaces are trimmed first, and the suffix is then compared in lower case. "
    // report " gives "report.html", "a.PDF" stays as it is, and "a.txt" becomes "a.txt.html" since
    // only pdf, html and htm count.
    QString file = typed.trimmed();
    if (file.isEmpty())
        return file;
    const QString suffix = QFileInfo(file).suffix().toLower();
    if (suffix == QStringLiteral("pdf") || suffix == QStringLiteral("html") || suffix == QStringLiteral("htm"))
        return file;
    return file + QStringLiteral(".html");
}

ReportFormat ReportFormatOf(const QString& file)
{
    // Case-insensitive, so "a.PDF" is a PDF; every other suffix writes HTML.
    return QFileInfo(file).suffix().compare(QStringLiteral("pdf"), Qt::CaseInsensitive) == 0 ? ReportFormat::kPdf
                                                                                             : ReportFormat::kHtml;
}

ReportDialog::ReportDialog(std::vector<PassListing> passes, std::vector<std::string> selectedDomainsGbk, QString folder,
                           QWidget* parent)
    : QDialog(parent)
    , passes_(std::move(passes))
    , selected_(std::move(selectedDomainsGbk))
    , folder_(std::move(folder))
{
    setObjectName(QStringLiteral("reportDialog"));
    setWindowTitle(QStringLiteral("生成报告"));

    // The span.
    betweenPasses_ = Named(new QRadioButton(QStringLiteral("两次查询之间(&P)")), QStringLiteral("betweenPasses"),
                           QStringLiteral("两次查询之间"));
    fromPass_ = Named(new QComboBox, QStringLiteral("fromPass"), QStringLiteral("从这次查询"));
    toPass_ = Named(new QComboBox, QStringLiteral("toPass"), QStringLiteral("到这次查询"));
    for (QComboBox* picker : {fromPass_, toPass_}) {
        picker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        for (const PassListing& pass : passes_)
            picker->addItem(PassText(pass), QVariant::fromValue<qint64>(pass.id));
    }
    // From the oldest to the newest: the whole history.
    fromPass_->setCurrentIndex(fromPass_->count() - 1);
    // The pickers list passes newest first, so index 0 is the newest and the last index the
    // oldest. With no passes, the first picker is set to -1, which leaves it with no current item,
    // and Span refuses that.
    toPass_->setCurrentIndex(0);

    betweenDates_ = Named(new QRadioButton(QStringLiteral("日期范围(&D)")), QStringLiteral("betweenDates"),
                          QStringLiteral("日期范围"));
    const QDate today = QDate::currentDate();
    // 1 - 30 goes back 29 days, so with today included the range holds 30 days.
    fromDate_ = NewDateEdit(QStringLiteral("fromDate"), QStringLiteral("开始日期"), today.addDays(1 - kDefaultDays));
    toDate_ = NewDateEdit(QStringLiteral("toDate"), QStringLiteral("结束日期"), today);

    auto* spanGroup = new QGroupBox(QStringLiteral("范围"));
    auto* span = new QGridLayout(spanGroup);
    span->addWidget(betweenPasses_, 0, 0, 1, 4);
    span->addWidget(BuddyLabel(QStringLiteral("从(&F)："), fromPass_), 1, 0);
    span->addWidget(fromPass_, 1, 1);
    span->addWidget(BuddyLabel(QStringLiteral("到(&T)："), toPass_), 1, 2);
    span->addWidget(toPass_, 1, 3);
    span->addWidget(betweenDates_, 2, 0, 1, 4);
    span->addWidget(BuddyLabel(QStringLiteral("从(&R)："), fromDate_), 3, 0);
    span->addWidget(fromDate_, 3, 1);
    span->addWidget(BuddyLabel(QStringLiteral("到(&O)："), toDate_), 3, 2);
    span->addWidget(toDate_, 3, 3);
    span->setColumnStretch(4, 1);
    // The group makes the two span buttons exclusive and reports each toggle through one signal.
    auto* spanChoice = new QButtonGroup(this);
    spanChoice->addButton(betweenPasses_);
    spanChoice->addButton(betweenDates_);
    // Without a pass in the history only days can be asked for.
    betweenPasses_->setEnabled(!passes_.empty());
    (passes_.empty() ? betweenDates_ : betweenPasses_)->setChecked(true);

    // The sites.
    allSites_ =
        Named(new QRadioButton(QStringLiteral("全部网址(&A)")), QStringLiteral("allSites"), QStringLiteral("全部网址"));
    // The count shown is the number of selected sites given to the constructor; with none, the
    // button is disabled just below.
    const QString selectedCaption = QStringLiteral("选中的 %1 行").arg(selected_.size());
    selectedSites_ = Named(new QRadioButton(selectedCaption + QStringLiteral("(&S)")), QStringLiteral("selectedSites"),
                           selectedCaption);
    selectedSites_->setEnabled(!selected_.empty());
    allSites_->setChecked(true);
    auto* sitesGroup = new QGroupBox(QStringLiteral("网址"));
    auto* sites = new QHBoxLayout(sitesGroup);
    sites->addWidget(allSites_);
    sites->addWidget(selectedSites_);
    sites->addStretch(1);

    // The file.
    file_ = Named(new QLineEdit, QStringLiteral("reportFile"), QStringLiteral("报告文件"));
    file_->setMinimumWidth(320);
    file_->setToolTip(QStringLiteral("以 .pdf 结尾写成 PDF，否则写成 HTML（没有 .html 时自动加上）"));
    browse_ =
        Named(new QPushButton(QStringLiteral("浏览(&B)…")), QStringLiteral("browseReportFile"), QStringLiteral("浏览"));
    // Without auto-default the button does not become the default when it has focus, so Enter
    // still goes to OK.
    browse_->setAutoDefault(false);
    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(BuddyLabel(QStringLiteral("文件(&N)："), file_));
    fileRow->addWidget(file_, 1);
    fileRow->addWidget(browse_);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    ok_ = buttons->button(QDialogButtonBox::Ok);
    ok_->setText(QStringLiteral("确定"));
    ok_->setObjectName(QStringLiteral("reportOk"));
    ok_->setAccessibleName(QStringLiteral("确定"));
    QPushButton* cancel = buttons->button(QDialogButtonBox::Cancel);
    cancel->setText(QStringLiteral("取消"));
    cancel->setAccessibleName(QStringLiteral("取消"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(spanGroup);
    layout->addWidget(sitesGroup);
    layout->addLayout(fileRow);
    layout->addWidget(buttons);
    // The dialog takes its layout's size hint and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    SetTabOrder({betweenPasses_, fromPass_, toPass_, betweenDates_, fromDate_, toDate_, allSites_, selectedSites_,
                 file_, browse_, ok_, cancel});

    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(browse_, &QPushButton::clicked, this, &ReportDialog::Browse);
    connect(spanChoice, &QButtonGroup::buttonToggled, this, &ReportDialog::UpdateState);
    connect(fromPass_, &QComboBox::currentIndexChanged, this, &ReportDialog::UpdateState);
    connect(toPass_, &QComboBox::currentIndexChanged, this, &ReportDialog::UpdateState);
    connect(fromDate_, &QDateEdit::dateChanged, this, &ReportDialog::UpdateState);
    connect(toDate_, &QDateEdit::dateChanged, this, &ReportDialog::UpdateState);
    connect(file_, &QLineEdit::textChanged, this, &ReportDialog::UpdateState);
    // Run once so that the enabled controls and OK match the starting values before any signal
    // fires.
    UpdateState();
}

void ReportDialog::SetSavePathChooser(SavePathChooser chooser)
{
    chooseSavePath_ = std::move(chooser);
}

void ReportDialog::Browse()
{
    // An empty field suggests a fixed file name in the start folder. Otherwise it suggests the
    // typed name as ReportFileName completes it, so "report" is offered as "report.html".
    const QString suggested = file_->text().trimmed().isEmpty()
                                  ? QDir(folder_).filePath(QStringLiteral("tarvelo-report.html"))
                                  : ReportFileName(file_->text());
    const QString path =
        chooseSavePath_ ? chooseSavePath_(suggested)
                        : QFileDialog::getSaveFileName(this, QStringLiteral("生成报告"), suggested,
                                                       QStringLiteral("HTML 文件 (*.html *.htm);;PDF 文件 (*.pdf)"));
    // A cancelled dialog gives an empty path, which leaves the typed name as it was.
    if (!path.isEmpty())
        file_->setText(path);
}

// Reads the span from whichever radio button is checked. Passes are compared by start time, not by
// index, so indices 3 to 0 (older to newer) make a sound span while 0 to 3 is refused. The same
// pass at both ends is accepted.
std::optional<ReportSpan> ReportDialog::Span() const
{
    if (betweenPasses_->isChecked()) {
        const int from = fromPass_->currentIndex();
        const int to = toPass_->currentIndex();
        // Newest first: the start may not lie after the end.
        if (from < 0 || to < 0
            || passes_[static_cast<std::size_t>(from)].startedAt > passes_[static_cast<std::size_t>(to)].startedAt)
            return std::nullopt;
        return PassSpan{passes_[static_cast<std::size_t>(from)].id, passes_[static_cast<std::size_t>(to)].id};
    }
    // Both dates go to DaySpan as ISO text and its message is set aside. Any refusal leaves the
    // span absent, just as a start after the end does.
    if (fromDate_->date() > toDate_->date())
        return std::nullopt;
    std::string problem;
    const std::optional<TimeSpan> days = DaySpan(fromDate_->date().toString(Qt::ISODate).toStdString(),
                                                 toDate_->date().toString(Qt::ISODate).toStdString(), problem);
    if (!days)
        return std::nullopt;
    return *days;
}

std::optional<ReportRequest> ReportDialog::Request() const
{
    const QString file = ReportFileName(file_->text());
    const std::optional<ReportSpan> span = Span();
    // An empty file name or an absent span makes no request, which keeps OK disabled.
    if (file.isEmpty() || !span)
        return std::nullopt;
    ReportRequest request;
    request.span = *span;
    // With all sites chosen, domainsGbk stays empty, which ReportRequest reads as every site.
    if (selectedSites_->isChecked())
        request.domainsGbk = selected_;
    request.file = file;
    request.format = ReportFormatOf(file);
    return request;
}

void ReportDialog::UpdateState()
{
    const bool byPasses = betweenPasses_->isChecked();
    fromPass_->setEnabled(byPasses);
    toPass_->setEnabled(byPasses);
    fromDate_->setEnabled(!byPasses);
    toDate_->setEnabled(!byPasses);
    // OK follows the whole request, so a change to the passes, the dates or the file can disable
    // it.
    ok_->setEnabled(Request().has_value());
}

}  // namespace tarvelo
