# The report redaction written as perl substitutions, for comparison with bench_reports.
# Run as: perl -CSD -0777 -p redact.pl < file   (the whole file at once, read as UTF-8; $ENV{REDACT_HOME}
# is the home folder that becomes "~").
my $home = $ENV{REDACT_HOME};
my $end = q{(?!(?!%26|%23)[A-Za-z0-9._~+/=!*$%:@-])};
my $keyword = q{(?i:true|false|null|none|nil|undefined|yes|no|on|off|offline|online|empty|disabled|enabled)};
my $not_keyword = qq{(?!["']?$keyword\["']?$end)};
my $not_word = qq{(?!["']?(?:$keyword|(?-i:[A-Za-z]?[a-z]+(?:[_-][a-z]+)*))["']?$end)};
my $names = q{(?:access[_-]?token|refresh[_-]?token|id[_-]?token|token|password|secret|api[_-]?key|session(?:[_-]?(?:id|uuid))?|client[_-]?secret)};
s#(?i)[a-z]:[\\/]+Users[\\/]+[^\\/\r\n"'<>]+#C:\\Users\\***#g;
s#\Q$home\E(?![A-Za-z0-9._-])#~#g if length $home && $home ne "/";
s#(?i)/home/[^/\r\n"'<>]+#/home/***#g;
s#(?im)((?:authorization|(?:set-)?cookies?)["']?\s*[:=]\s*)[^\r\n]+#$1\[REDACTED]#g;
s#(?i)((?:https?|socks[45]?h?|ftps?)://[^\s/?\#@:\[\]]*:)(?![0-9]*(?:[/?\#]|$))[^\s@]+(?=@)#$1\[REDACTED]#g;
s#(?<![\w-])((?:-[uU]|--user|--proxy-user)(?:\s+|=)(?!\d+:\d+(?!\S))(["'])?[^\s:"']*:)(?(2)(?:(?!\2)[^\r\n])+|[^\s"']+)#$1\[REDACTED]#g;
s#(?i)(\bXBL3\.0\s+x=)[^\s"',;]*(?:;\s*[^\s"',]*)?#$1\[REDACTED]#g;
s#(\b(?i:basic)\s+)(?=[A-Za-z0-9])(?=[A-Za-z0-9+/=]{12})(?=[A-Za-z0-9+/]*[A-Za-z])(?=[A-Za-z0-9+/]*[0-9+/=]|[A-Za-z0-9+/]{20})(?:[A-Za-z0-9+/]{4}){2,}(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?(?![A-Za-z0-9+/=])#$1\[REDACTED]#g;
s#(?i)((?:--)?${names}["']?\s*(?::|=|,|\s)\s*)(?:\[REDACTED\]|"[^"]*"|'[^']*'|[^\s,;\]}]+)#$1\[REDACTED]#g;
s#(?i)((?:--)?(?:(?:auth|session)[_-]?key["']?\s*(?::|=|,|\s|%3A|%3D)|${names}["']?(?:%3A|%3D))\s*)${not_word}(?:"[^"]*"|'[^']*'|[^\s,;\]}]+)#$1\[REDACTED]#g;
s#(?i)((?:(?:passwd|pwd)["']?|["']pass["'])\s*[:=]\s*)${not_keyword}(?!["']?(?:/|~/|[a-z]:[\\/]))(?:"[^"]*"|'[^']*'|[^\s,;&\]}]+)#$1\[REDACTED]#g;
s#(?i)(\bbearer\s+)${not_word}[^\s"',;]+#$1\[REDACTED]#g;
s#(?i)((?:[?&\#]|%3F|%26|%23)(?:code|state|access_token|auth|sid|key|sig)(?:=|%3D))${not_word}(?:"[^"\s]*"|'[^'\s]*'|(?:(?!%26|%23)[^&\#\s"'<>])+)#$1\[REDACTED]#g;
s#(?i)((?<![^\s"'(\[{,;:-])auth(?:=|%3D))${not_word}(?:"[^"\s]*"|'[^'\s]*'|(?:(?!%26|%23)[^&\#\s"'<>])+)#$1\[REDACTED]#g;
s#\b(?=[A-Za-z0-9_+/.=!*\$-]{32,})(?=[A-Za-z0-9_+/.=-]*[!*\$])[A-Za-z0-9_+/.=!*\$-]+#[REDACTED]#g;
s#\b[A-Za-z0-9_+/.=-]{32,}\b#[REDACTED]#g;
s#(?i)\b[0-9a-f]{8}(?:-[0-9a-f]{4}){3}-[0-9a-f]{12}\b#[REDACTED]#g;
s#\beyJ[A-Za-z0-9_-]+(?:\.[A-Za-z0-9_-]+){1,2}\b#[REDACTED]#g;
s#[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}#[REDACTED]#g;
