// What the load, the unload and the tests do with every query of the export
// list, without naming one.
#pragma once

// Before the load opens the endpoint: each query's forming of what it keeps
// per endpoint record, hooked to every opening of a record. What the queries
// remember (ChannelPeak's tables) is left as it is.
void prepareQueries();
// Each query's memory as a fresh load of the module finds it (for tests).
void resetQueries();
// At unload, after the endpoint is closed: what each query obtained, given back.
void releaseQueries();
