#pragma once

#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <optional>

namespace tarvelo::test {

// A PDF as poppler reads it back: its page count and each page's text.
struct PdfRead {
    int pageCount = 0;  // as pdfinfo gives it
    QStringList pages;  // pdftotext's text, a page each, as it reads back
    QString problem;    // why it could not be read; empty when it was
};

// Runs `program` bounded in time; its standard output, or nothing when it did not run to
// a clean end.
inline std::optional<QByteArray> RunTool(const QString& program, const QStringList& arguments, QString& problem)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(10000)) {
        problem =
            program + QStringLiteral(" did not start: poppler-utils is a test dependency (scripts/install-deps.sh)");
        return std::nullopt;
    }
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(5000);
        problem = program + QStringLiteral(" did not finish within a minute");
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        problem = program + QStringLiteral(" failed: ") + QString::fromUtf8(process.readAllStandardError());
        return std::nullopt;
    }
    return process.readAllStandardOutput();
}

inline PdfRead ReadPdf(const QString& file)
{
    PdfRead read;
    const std::optional<QByteArray> info = RunTool(QStringLiteral("pdfinfo"), {file}, read.problem);
    if (!info)
        return read;
    const QRegularExpressionMatch pages =
        QRegularExpression(QStringLiteral("^Pages:\\s+(\\d+)"), QRegularExpression::MultilineOption)
            .match(QString::fromUtf8(*info));
    read.pageCount = pages.hasMatch() ? pages.captured(1).toInt() : 0;
    const std::optional<QByteArray> text =
        RunTool(QStringLiteral("pdftotext"),
                {QStringLiteral("-enc"), QStringLiteral("UTF-8"), file, QStringLiteral("-")}, read.problem);
    if (!text)
        return read;
    // Every page ends in a form feed.
    read.pages = QString::fromUtf8(*text).split(QLatin1Char('\f'));
    if (!read.pages.isEmpty() && read.pages.back().trimmed().isEmpty())
        read.pages.removeLast();
    return read;
}

}  // namespace tarvelo::test
