#pragma once
// The persisted question answers (ShowPassword, MemLimit) in the shared settings of the
// process. Any thread: the shared settings lock themselves.
#include "ui/OperationQuestions.h"

/// The process-wide object (null when the program is built without the settings layer).
IOperationSettings* DefaultOperationSettings();
