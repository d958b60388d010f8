/*
 * Creates the dataset without a statement; destroying it releases its share.
 */
#include "host/data/zkClientDataSet.h"

namespace zk {

TzkClientDataSet::TzkClientDataSet() = default;
TzkClientDataSet::~TzkClientDataSet() = default;

}  // namespace zk
