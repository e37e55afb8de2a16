// sink.h - the benchmark's in-process SMTP sink (sink.cpp).
#ifndef SMTPCLIENT_BENCH_SINK_H
#define SMTPCLIENT_BENCH_SINK_H

// How the sink speaks: plain SMTP, or SMTP inside TLS from the first byte
// (built on Linux only, where OpenSSL is at hand). SINK_TLS_SYSTEM_ROOTS is
// SINK_TLS with the system's trusted roots (OpenSSL's default file) added
// to the file of trusted authorities, so that the client's trust store is
// as large as it is in the field.
enum SINKMODE { SINK_PLAIN = 0, SINK_TLS = 1, SINK_TLS_SYSTEM_ROOTS = 2 };

// Whether this build has the TLS sink.
bool SinkHasTls(void);
// Starts the sink on an ephemeral port of 127.0.0.1; returns the port, or 0
// when it cannot listen. The TLS sink first makes a certificate authority
// and a certificate for 127.0.0.1 and localhost signed by it, writes the
// authority to a temporary file and points SSL_CERT_FILE at that file, so
// that the library trusts the sink from its first connect on.
int StartSink(SINKMODE nMode);
// The number of certificates in the file of trusted authorities of the TLS
// sink; 0 for the plain sink.
int SinkTrustedRoots(void);
// Connections the sink has served to their end so far.
int SinkConnectionsServed(void);
// Processor time the sink's thread has used so far, in seconds, counted at
// the end of each connection; -1 where the system does not tell.
double SinkProcessorSeconds(void);
// Stops the sink, waits for its thread and removes the temporary file.
void StopSink(void);

#endif
