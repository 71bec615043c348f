// The web page's program: the page calls jibester_run once the person has
// clicked or pressed a key, and again for each new run.

#include <emscripten.h>

#include "host/web/web_front_end.hpp"

extern "C" EMSCRIPTEN_KEEPALIVE int jibester_run() {
    return jibester::web::run_on_page();
}
