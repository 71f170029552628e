#pragma once
// Declarative records: one field table per record drives binding, JSON writing and log writing.
#include "framework/record/bind.h"   // IWYU pragma: export
#include "framework/record/field.h"  // IWYU pragma: export
#include "framework/record/tree.h"   // IWYU pragma: export
#include "framework/record/write.h"  // IWYU pragma: export
