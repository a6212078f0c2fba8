// Contention of several threads on one appender.
