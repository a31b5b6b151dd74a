#pragma once
// The run's record told as JSON (docs/report.schema.json): the document that --json writes at the end, and belcade's
// ready line as a document of its own line.

#include "run_record.h"

#include <cstdint>

// Writes the record as one JSON document and a line end to standard output, with the run's status and its time so far.
void write_json_report(const RunRecord& record, int status, std::int64_t total_ms);

// Writes {"listening":{"port":<port>}} and a line end to standard output and sends it on at once.
void write_json_listening(unsigned port);
