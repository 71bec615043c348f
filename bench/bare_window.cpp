// The floor for the window's memory: a bare SDL2 window opened as the
// program opens its own (the software renderer under Xvfb, the picture at
// 2x), one frame drawn, then a wait until SIGTERM.
#include <SDL.h>

#include <csignal>

namespace {
volatile std::sig_atomic_t stop = 0;
}

int main() {
    std::signal(SIGTERM, [](int) { stop = 1; });
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");  // no OpenGL behind the surface
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO) != 0) return 1;
    SDL_Window* window =
        SDL_CreateWindow("bare", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 1280, 960, 0);
    SDL_Renderer* renderer =
        window ? SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE) : nullptr;
    if (!renderer) return 1;
    SDL_SetRenderDrawColor(renderer, 0, 0, 170, 255);
    SDL_RenderClear(renderer);
    SDL_RenderPresent(renderer);
    while (!stop) SDL_WaitEventTimeout(nullptr, 100);
    SDL_Quit();
    return 0;
}
