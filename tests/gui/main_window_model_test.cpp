/*
 * Checks RowStoreModel, the Qt item model over a RowStore, without any window. Cells held as GBK
 * bytes are shown decoded, huge cells are shortened for display, nothing can be edited, and
 * structural changes emit what QAbstractItemModelTester expects. Writes from other threads are not
 * emitted at once: they are gathered and published on the GUI thread as one dataChanged per run of
 * adjacent rows, each spanning all nine columns. Pending writes follow their rows when rows are
 * inserted and are dropped by a clear. init builds store, model and tester in that order, and
 * cleanup destroys them in reverse, because the model refers to the store and the tester watches
 * the model.
 */
#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

#include <thread>

#include "gui/common/row_store_model.h"
#include "sitelist/row_store.h"
#include "sitelist/site_list_file.h"
#include "support/bounded_wait.h"
#include "support/gbk.h"
#include "window_test_main.h"

namespace tarvelo {

using test::Gbk;

namespace {

// Builds a row with only the site and keyword columns set, leaving every other column default.
SiteRow Row(const std::string& domain, const std::string& keywords)
{
    SiteRow row;
    row[kColumnSite] = domain;
    row[kColumnKeywordRanking] = keywords;
    return row;
}

// A dataChanged signal as the rows and columns it covers.
struct ChangedRange {
    // The first and last row and column of one dataChanged signal.
    int firstRow, lastRow, firstColumn, lastColumn;
    friend bool operator==(const ChangedRange&, const ChangedRange&) = default;
};

// Each spy entry holds the arguments of one dataChanged; the first two are the top-left and
// bottom-right indexes.
QList<ChangedRange> Ranges(const QSignalSpy& spy)
{
    QList<ChangedRange> ranges;
    for (const QList<QVariant>& signal : spy) {
        const auto topLeft = signal.at(0).value<QModelIndex>();
        const auto bottomRight = signal.at(1).value<QModelIndex>();
        ranges.append({topLeft.row(), bottomRight.row(), topLeft.column(), bottomRight.column()});
    }
    return ranges;
}

// Only the row spans go into the failure text, as in "0-2 5-5 7-8 "; columns are left out.
QByteArray RangesText(const QList<ChangedRange>& ranges)
{
    QByteArray text;
    for (const ChangedRange& r : ranges)
        text += QByteArray::number(r.firstRow) + '-' + QByteArray::number(r.lastRow) + ' ';
    return text;
}

}  // namespace

class MainWindowModelTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        store_ = std::make_unique<RowStore>();
        model_ = std::make_unique<RowStoreModel>(*store_);
        // QtTest reporting turns any inconsistency the tester sees into a failure of the running
        // test.
        tester_ = std::make_unique<QAbstractItemModelTester>(model_.get(),
                                                             QAbstractItemModelTester::FailureReportingMode::QtTest);
    }

    void cleanup()
    {
        // The tester goes first and the store last, so nothing is left pointing at an object
        // already destroyed.
        tester_.reset();
        model_.reset();
        store_.reset();
    }

    void showsTheStoreDecodedFromGbk()
    {
        store_->InsertRows(0, {Row(Gbk("例子.com"), Gbk("优化,网站")), Row("b.com", Gbk("空"))});
        // A cell written after insertion must be decoded the same way as the inserted ones.
        store_->WriteCell(1, kColumnStatus, Gbk("完成"));
        QCoreApplication::processEvents();

        QCOMPARE(model_->rowCount(), 2);
        // Nine columns: site, seven result columns, then keyword ranking.
        QCOMPARE(model_->columnCount(), 9);
        QCOMPARE(model_->index(0, kColumnSite).data().toString(), QStringLiteral("例子.com"));
        QCOMPARE(model_->index(0, kColumnKeywordRanking).data().toString(), QStringLiteral("优化,网站"));
        QCOMPARE(model_->index(1, kColumnStatus).data().toString(), QStringLiteral("完成"));
        QCOMPARE(model_->index(1, kColumnInclusion).data().toString(), QString());
    }

    void aHugeCellShowsItsBeginningOnly()
    {
        // 8 MB of "中" in the domain and of "|" in the keyword field.
        std::string huge;
        // 4 Mi repeats of two bytes give 8 MB.
        for (int i = 0; i < 4 * 1024 * 1024; ++i)
            huge += "\xd6\xd0";
        store_->InsertRows(0, {Row(huge, std::string(std::size_t{8} * 1024 * 1024, '|'))});
        const QString shown = model_->index(0, kColumnSite).data().toString();
        // The display keeps the first 2048 characters and adds one ellipsis, U+2026, giving 2049.
        QCOMPARE(shown.size(), 2048 + 1);
        QVERIFY(shown.startsWith(QStringLiteral("中中中")));
        QCOMPARE(shown.back(), QChar(0x2026));
        const QString keywords = model_->index(0, kColumnKeywordRanking).data().toString();
        // The keyword column keeps 4096 characters before the ellipsis.
        QCOMPARE(keywords, QString(4096, QLatin1Char('|')) + QChar(0x2026));
        // The tooltip is capped as well, at 16384 characters plus the ellipsis.
        QVERIFY(model_->index(0, kColumnKeywordRanking).data(Qt::ToolTipRole).toString().size() <= 16384 + 1);
        // The store still holds every byte, for the editor, copy and export.
        QCOMPARE(store_->ReadCell(0, kColumnSite).size(), huge.size());
    }

    void headersAreTheColumnCaptions()
    {
        const QStringList expected = {QStringLiteral("网址"), QStringLiteral("查询状态"), QStringLiteral("收录"),
                                      QStringLiteral("反链"), QStringLiteral("快照"),     QStringLiteral("权重"),
                                      QStringLiteral("流量"), QStringLiteral("网站ip"),   QStringLiteral("关键字排名")};
        QStringList captions;
        for (int column = 0; column < model_->columnCount(); ++column)
            captions << model_->headerData(column, Qt::Horizontal).toString();
        QCOMPARE(captions, expected);
    }

    void cellsAreNeverEditable()
    {
        store_->InsertRow(0);
        for (int column = 0; column < kColumnCount; ++column) {
            const Qt::ItemFlags flags = model_->index(0, column).flags();
            QVERIFY(!(flags & Qt::ItemIsEditable));
            QVERIFY(flags & Qt::ItemIsSelectable);
            // setData must be refused for every column, in line with the missing editable flag.
            QVERIFY(!model_->setData(model_->index(0, column), QStringLiteral("x")));
        }
    }

    // The tester checks every structural signal against rowCount() as it goes.
    void structuralChangesAreBracketed()
    {
        QSignalSpy inserted(model_.get(), &QAbstractItemModel::rowsInserted);
        QSignalSpy reset(model_.get(), &QAbstractItemModel::modelReset);

        store_->InsertRows(0, {Row("a.com", "k"), Row("b.com", "k")});
        QCOMPARE(inserted.count(), 1);
        // rowsInserted carries the parent, then the first and last row: 0 and 1 for both rows in
        // one signal.
        QCOMPARE(inserted.at(0).at(1).toInt(), 0);
        QCOMPARE(inserted.at(0).at(2).toInt(), 1);

        // InsertRow returns the index at which the empty row was placed.
        QCOMPARE(store_->InsertRow(1), 1);
        QCOMPARE(inserted.count(), 2);
        QCOMPARE(model_->rowCount(), 3);

        // Clearing is reported as a model reset, not as a row removal.
        store_->ClearRows();
        QCOMPARE(reset.count(), 1);
        QCOMPARE(model_->rowCount(), 0);

        store_->InsertRows(0, {Row("c.com", "k")});
        QCOMPARE(model_->rowCount(), 1);
        QCOMPARE(model_->index(0, 0).data().toString(), QStringLiteral("c.com"));
    }

    // Many writes from a worker reach the view as one dataChanged per run of adjacent
    // rows, published on the GUI thread once the event loop runs.
    void workerWritesAreCoalescedPerRunOfRows()
    {
        // Ten empty rows, so every row written below exists.
        store_->InsertRows(0, std::vector<SiteRow>(10));
        QSignalSpy changed(model_.get(), &QAbstractItemModel::dataChanged);

        test::FinishesWithin(
            std::chrono::seconds(20),
            [this] {
                for (int round = 0; round < 50; ++round) {
                    // Sorted, the written rows 0, 1, 2, 5, 7 and 8 form the runs 0-2, 5 and 7-8,
                    // giving three ranges, each over columns 0-8 whatever column was written.
                    for (int row : {8, 0, 1, 2, 5, 7})
                        store_->WriteCell(row, round % kColumnCount, "v" + std::to_string(round));
                }
            },
            "the worker writing cells");
        QCOMPARE(changed.count(), 0);  // nothing reaches the view from the worker itself

        // QTRY runs the event loop, which is where the GUI thread publishes the gathered writes.
        QTRY_COMPARE(changed.count(), 3);
        const QList<ChangedRange> expected = {{0, 2, 0, 8}, {5, 5, 0, 8}, {7, 8, 0, 8}};
        const QList<ChangedRange> ranges = Ranges(changed);
        QVERIFY2(ranges == expected, RangesText(ranges).constData());
        // Round 49 writes last to column 49 % 9 = 4, so that cell shows the latest value.
        QCOMPARE(model_->index(7, 49 % kColumnCount).data().toString(), QStringLiteral("v49"));

        // The burst was published once; further event processing adds nothing.
        QCoreApplication::processEvents();
        QCOMPARE(changed.count(), 3);
    }

    void writesAfterAPublishCauseANewOne()
    {
        store_->InsertRows(0, std::vector<SiteRow>(3));
        QSignalSpy changed(model_.get(), &QAbstractItemModel::dataChanged);
        test::FinishesWithin(
            std::chrono::seconds(20), [this] { store_->WriteCell(0, 1, "x"); }, "writing a cell from another thread");
        // The first write is published before the second is made.
        QTRY_COMPARE(changed.count(), 1);
        test::FinishesWithin(
            std::chrono::seconds(20), [this] { store_->WriteCell(2, 1, "y"); }, "writing a cell from another thread");
        QTRY_COMPARE(changed.count(), 2);
        // The second publish covers only row 2, so row 0, already published, is not announced
        // again.
        QCOMPARE(Ranges(changed).at(1), (ChangedRange{2, 2, 0, 8}));
    }

    // Rows written by a worker and then cleared away before the GUI thread publishes
    // must not be announced: their indexes no longer exist.
    void writesToClearedRowsAreNotAnnounced()
    {
        store_->InsertRows(0, std::vector<SiteRow>(4));
        QSignalSpy changed(model_.get(), &QAbstractItemModel::dataChanged);
        test::FinishesWithin(
            std::chrono::seconds(20), [this] { store_->WriteCell(3, 2, "x"); }, "writing a cell from another thread");
        // The clear comes while the write to row 3 is still pending.
        store_->ClearRows();
        store_->InsertRows(0, std::vector<SiteRow>(1));
        QCoreApplication::processEvents();
        QCOMPARE(changed.count(), 0);
        // The new row 0 reads empty in column 2: the cleared write does not carry over to it.
        QCOMPARE(model_->index(0, 2).data().toString(), QString());
    }

    // A pending write to a row that an insertion then moves is announced at the row's
    // new place.
    void pendingWriteFollowsItsRowOnInsert()
    {
        store_->InsertRows(0, std::vector<SiteRow>(2));
        QSignalSpy changed(model_.get(), &QAbstractItemModel::dataChanged);
        test::FinishesWithin(
            std::chrono::seconds(20), [this] { store_->WriteCell(1, 2, "x"); }, "writing a cell from another thread");
        // Inserting at row 0 moves the written row from index 1 to 2 before the publish.
        store_->InsertRow(0);
        QTRY_COMPARE(changed.count(), 1);
        QCOMPARE(Ranges(changed).at(0), (ChangedRange{2, 2, 0, 8}));
        QCOMPARE(model_->index(2, 2).data().toString(), QStringLiteral("x"));
    }

private:  // NOLINT(readability-redundant-access-specifiers)
    // Owned here and rebuilt for each test, so no test sees rows from another.
    std::unique_ptr<RowStore> store_;
    std::unique_ptr<RowStoreModel> model_;
    std::unique_ptr<QAbstractItemModelTester> tester_;
};

}  // namespace tarvelo

TARVELO_WINDOW_TEST_MAIN(tarvelo::MainWindowModelTest)

#include "main_window_model_test.moc"
