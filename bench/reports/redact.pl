# The report redaction written as perl substitutions, for comparison with bench_reports.
# Run as: perl -CSD -0777 -p redact.pl < file   (the whole file at once, read as UTF-8; $ENV{REDACT_HOME}
# is the home folder that becomes "~").
my $home = $ENV{REDACT_HOME};
s#(?i)[a-z]:[\\/]+Users[\\/]+[^\\/\r\n"'<>]+#C:\\Users\\***#g;
s#\Q$home\E(?![A-Za-z0-9._-])#~#g if length $home && $home ne "/";
s#(?i)/home/[^/\r\n"'<>]+#/home/***#g;
s#(?im)((?:authorization|(?:set-)?cookies?)["']?\s*[:=]\s*)[^\r\n]+#$1\[REDACTED]#g;
s#(?i)((?:--)?(?:access[_-]?token|refresh[_-]?token|id[_-]?token|token|password|secret|api[_-]?key|session(?:[_-]?(?:id|uuid))?|client[_-]?secret)["']?\s*(?::|=|,|\s)\s*)(?:\[REDACTED\]|"[^"]*"|'[^']*'|[^\s,;\]}]+)#$1\[REDACTED]#g;
s#\b[A-Za-z0-9_+/.=-]{32,}\b#[REDACTED]#g;
s#(?i)\b[0-9a-f]{8}(?:-[0-9a-f]{4}){3}-[0-9a-f]{12}\b#[REDACTED]#g;
s#\beyJ[A-Za-z0-9_-]+(?:\.[A-Za-z0-9_-]+){1,2}\b#[REDACTED]#g;
s#[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}#[REDACTED]#g;
