/*
 * Turns the file layer's failure text for a write result into a QString.
 */
#include "gui/common/write_failure_reason.h"

#include "files/atomic_file.h"

namespace tarvelo {

QString WriteFailureReason(const FileWriteResult& result)
{
    return QString::fromStdString(WriteFailureText(result));
}

}  // namespace tarvelo
