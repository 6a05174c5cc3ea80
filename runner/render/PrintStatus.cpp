/*
 * Hands callers a CUPS session through the PrintStatus interface alone.
 */
#include "render/PrintStatus.h"

#include "render/PrintServerSession.h"

namespace tessaro {

std::shared_ptr<PrintStatus> NewCupsPrintStatus() { return std::make_shared<PrintServerSession>(); }

}  // namespace tessaro
