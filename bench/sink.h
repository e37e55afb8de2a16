// sink.h - the benchmark's in-process SMTP sink (sink.cpp).
#ifndef SMTPCLIENT_BENCH_SINK_H
#define SMTPCLIENT_BENCH_SINK_H

// Starts the sink on an ephemeral port of 127.0.0.1; returns the port, or 0
// when it cannot listen.
int StartSink(void);
// Stops the sink and waits for its thread.
void StopSink(void);

#endif
