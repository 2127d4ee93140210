#pragma once

#include <QString>

namespace tarvelo {

struct FileWriteResult;

// Why a save failed, in a sentence for the user.
QString WriteFailureReason(const FileWriteResult& result);

}  // namespace tarvelo
