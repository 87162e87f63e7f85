#pragma once

namespace farrowlind {

// Every refresh lists the whole catalogue afresh: hundreds of thousands of small texts freed
// and allocated again. Keeping freed memory in the process for the next listing, instead of
// handing it back to the system and faulting it in again, halves the time of a large listing.
// Called once at program start; the resident size then stays at its peak.
void keepFreedMemoryForReuse();

} // namespace farrowlind
