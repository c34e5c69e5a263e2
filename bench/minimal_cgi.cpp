// The least a CGI program can do: print a fixed reply and end. The reference of
// bench_cgi_requests for what every CGI request pays (the web server's fork and exec).
#include <cstdio>

int main() {
    std::fputs("Content-Type:text/xml;charset=UTF-8\r\n\n{ \"code\": 1000 }", stdout);
    return 0;
}
