// The binding kit's type patterns: unbounded and bounded sequences, records,
// enumerations and their holders and any operators.
#pragma once

#include "qor/bounded.h"
#include "qor/record.h"
#include "qor/sequence.h"
