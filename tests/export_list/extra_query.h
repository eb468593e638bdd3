// A query that only the export list's own test adds, to show that a new
// query needs nothing but its file and its line.
SONDREL_QUERY(DummyLevel, 8, "level|")
