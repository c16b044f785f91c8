// Keeps every layer library non-empty while its modules arrive.
