// The page around the program: the canvas it draws on, the keys it reads, the
// sound it makes, and the buttons of the page. The program runs on this
// thread; whenever it waits it yields here (page.wait), and it calls back for
// everything else through `page`.
"use strict";

(() => {
  const kSampleRate = 48000;
  const kFrameWidth = 640, kFrameHeight = 480;  // the 4:3 frame both modes fill
  // A restart after the sound ran dry lands this far ahead, so that it is
  // never scheduled in the past of the audio thread.
  const kRestartSeconds = 0.03;
  // A silent context rests this long after its last sound has played.
  const kRestAfterSeconds = 0.15;
  // A key pressed on an on-screen keyboard deletes this, so Backspace is seen.
  const kTypingFill = " ";

  const stage = document.getElementById("stage");
  const canvas = document.getElementById("screen");
  const typing = document.getElementById("typing");
  const overlay = document.getElementById("overlay");
  const message = document.getElementById("message");
  const startButton = document.getElementById("start");
  const fullscreenButton = document.getElementById("fullscreen");
  const muteButton = document.getElementById("mute");
  const screenshotButton = document.getElementById("screenshot");
  const statusLine = document.getElementById("status");
  const drawing = canvas.getContext("2d", { alpha: false });

  // What tests and measurements read.
  const stats = {
    ready: null,          // performance.now() when the program could start
    started: null,        // the click or key that started the last run
    firstPicture: null,   // performance.now() of the first picture of a run
    pictures: 0,          // putImageData calls
    keyToPicture: [],     // ms from a key event to the picture after it
  };
  let pendingKeyTime = null;

  let state = "loading";  // loading, ready, starting, running, ended, failed
  let program = null;     // the compiled module
  const events = [];
  let waiter = null;
  let audio = null;       // { context, output, endFrame } once sound runs
  let muted = false;
  let screenshots = 0;

  // --- what the program calls ---

  const page = {
    present(pixels, width, height, x, y, boxWidth, boxHeight) {
      if (canvas.width !== width || canvas.height !== height) {
        canvas.width = width;
        canvas.height = height;
        x = y = 0;
        boxWidth = width;
        boxHeight = height;
        layout();
      }
      drawing.putImageData(new ImageData(pixels, width, height), 0, 0, x, y, boxWidth, boxHeight);
      const now = performance.now();
      ++stats.pictures;
      if (stats.firstPicture === null) stats.firstPicture = now;
      if (pendingKeyTime !== null) {
        stats.keyToPicture.push(now - pendingKeyTime);
        pendingKeyTime = null;
      }
    },

    // Until a key event, a change of the tab's visibility, or `ms` (-1: none).
    // `forKey`: the program waits for a key.
    wait(ms, forKey) {
      return new Promise((resolve) => {
        if (events.length > 0) {
          resolve();
          return;
        }
        let timer = 0;
        api.waitingForKey = !!forKey;
        const done = () => {
          clearTimeout(timer);
          waiter = null;
          api.waitingForKey = false;
          resolve();
        };
        if (ms >= 0) timer = setTimeout(done, ms);
        waiter = done;
      });
    },

    nextEvent() {
      return events.length > 0 ? events.shift() : null;
    },

    hidden() {
      return document.hidden;
    },

    // Samples scheduled and not yet played.
    audioLead() {
      if (!audio) return 0;
      if (audio.resting) wakeAudio();  // the program is about to sound
      return Math.max(0, audio.endFrame - audio.context.currentTime * kSampleRate);
    },

    // Nothing sounds and the program waits for a key: milliseconds until the
    // context may rest, or -1 once it does.
    audioRest() {
      if (!audio || audio.resting) return -1;
      const left = audio.endFrame / kSampleRate + kRestAfterSeconds - audio.context.currentTime;
      if (left > 0) return Math.ceil(left * 1000);
      audio.resting = true;
      audio.context.suspend();
      return -1;
    },

    // Plays 16-bit samples right after the last ones, or a moment from now
    // when those have run out.
    audioPlay(samples) {
      if (!audio) return;
      const context = audio.context;
      const soonest = Math.ceil((context.currentTime + kRestartSeconds) * kSampleRate);
      if (audio.endFrame < context.currentTime * kSampleRate) audio.endFrame = soonest;
      const buffer = context.createBuffer(1, samples.length, kSampleRate);
      const data = buffer.getChannelData(0);
      for (let i = 0; i < samples.length; ++i) data[i] = samples[i] / 32768;
      const source = context.createBufferSource();
      source.buffer = buffer;
      source.connect(audio.output);
      source.start(audio.endFrame / kSampleRate);
      audio.endFrame += samples.length;
    },
  };

  function wake() {
    if (waiter) waiter();
  }

  function push(event) {
    events.push(event);
    wake();
  }

  // --- the canvas's place: 4:3, whole multiples of 640x480 where they fit ---

  function layout() {
    const ratio = window.devicePixelRatio || 1;
    const width = Math.floor(stage.clientWidth * ratio);
    const height = Math.floor(stage.clientHeight * ratio);
    const k = Math.floor(Math.min(width / kFrameWidth, height / kFrameHeight));
    let shownWidth, shownHeight;
    if (k >= 1) {
      shownWidth = k * kFrameWidth;
      shownHeight = k * kFrameHeight;
    } else if (width * 3 > height * 4) {
      shownHeight = height;
      shownWidth = Math.floor(height * 4 / 3);
    } else {
      shownWidth = width;
      shownHeight = Math.floor(width * 3 / 4);
    }
    canvas.style.width = `${shownWidth / ratio}px`;
    canvas.style.height = `${shownHeight / ratio}px`;
    // Sharp pixels as long as no pixel of the picture is dropped; the text
    // mode's 720 columns in a narrower frame are shrunk smoothly instead.
    const sharp = shownWidth >= canvas.width && shownHeight >= canvas.height;
    canvas.style.imageRendering = sharp ? "pixelated" : "auto";
  }

  // --- keys ---

  function modifiers(event) {
    return (event.shiftKey ? 1 : 0) | (event.ctrlKey ? 2 : 0) | (event.altKey ? 4 : 0) |
           (event.getModifierState && event.getModifierState("AltGraph") ? 8 : 0) |
           (event.repeat ? 16 : 0);
  }

  function isModifier(event) {
    return ["Shift", "Control", "Alt", "AltGraph", "Meta", "OS", "CapsLock", "NumLock"]
      .includes(event.key);
  }

  function onKeyDown(event) {
    if (state === "ready") {
      if (isModifier(event)) return;
      event.preventDefault();
      start();
      return;
    }
    if (state !== "running") return;
    if (event.code === "F11" && !event.ctrlKey && !event.altKey && !event.shiftKey &&
        !event.metaKey) {
      event.preventDefault();
      toggleFullscreen();
      return;
    }
    if (event.metaKey) return;  // the system's and the browser's own shortcuts
    // An input method or on-screen keyboard: the text comes as input.
    if (event.isComposing || event.keyCode === 229) return;
    event.preventDefault();
    pendingKeyTime = event.timeStamp;
    push({ kind: 0, code: event.code, key: event.key, mods: modifiers(event) });
  }

  function onKeyUp(event) {
    if (state !== "running") return;
    // Only Alt's release means anything: it sends a code composed on the keypad.
    if (event.code !== "AltLeft" && event.code !== "AltRight") return;
    event.preventDefault();
    push({ kind: 1, code: event.code, key: event.key, mods: modifiers(event) });
  }

  function resetTyping() {
    typing.value = kTypingFill;
    typing.setSelectionRange(kTypingFill.length, kTypingFill.length);
  }

  function pushText(text) {
    for (const character of text) {
      if (character === "\n") {
        push({ kind: 0, code: "Enter", key: "Enter", mods: 0 });
      } else {
        push({ kind: 2, code: "", key: character, mods: 0 });
      }
    }
  }

  // On-screen keyboards and input methods type into the hidden text box.
  function onTypingInput(event) {
    if (event.isComposing) return;
    if (state === "running") {
      if (event.inputType === "deleteContentBackward") {
        push({ kind: 0, code: "Backspace", key: "Backspace", mods: 0 });
      } else if (event.inputType === "insertLineBreak" ||
                 event.inputType === "insertParagraph") {
        push({ kind: 0, code: "Enter", key: "Enter", mods: 0 });
      } else if (event.data) {
        pushText(event.data);
      }
    }
    resetTyping();
  }

  function onCompositionEnd(event) {
    if (state === "running" && event.data) pushText(event.data);
    resetTyping();
  }

  // --- sound ---

  function wakeAudio() {
    audio.resting = false;
    if (!document.hidden) audio.context.resume();
  }

  // Sound needs the person's gesture; this runs inside its handler.
  function openAudio() {
    if (audio) {
      audio.resting = false;
      return audio.context.resume();
    }
    const Context = window.AudioContext || window.webkitAudioContext;
    if (!Context) return Promise.resolve();
    let context;
    try {
      context = new Context({ sampleRate: kSampleRate });
    } catch (error) {
      return Promise.resolve();
    }
    const output = context.createGain();
    output.gain.value = muted ? 0 : 1;
    output.connect(context.destination);
    audio = { context, output, endFrame: 0, resting: false };
    return context.resume();
  }

  // Whether the context's clock runs, within a second of asking.
  function audioRunning() {
    if (!audio) return Promise.resolve(false);
    const context = audio.context;
    if (context.state === "running") return Promise.resolve(true);
    return new Promise((resolve) => {
      const timer = setTimeout(() => resolve(context.state === "running"), 1000);
      context.addEventListener("statechange", () => {
        if (context.state === "running") {
          clearTimeout(timer);
          resolve(true);
        }
      });
    });
  }

  function onVisibilityChange() {
    // A hidden page's clock stands still, and the program's with it.
    if (audio && state === "running" && !audio.resting) {
      if (document.hidden) audio.context.suspend(); else audio.context.resume();
    }
    wake();
  }

  // --- running the program ---

  function show(text, buttonText) {
    message.textContent = text;
    startButton.hidden = !buttonText;
    if (buttonText) startButton.textContent = buttonText;
    overlay.hidden = false;
  }

  async function start() {
    if (state !== "ready" && state !== "ended") return;
    state = "starting";
    stats.started = performance.now();
    const resumed = openAudio();
    overlay.hidden = true;
    try {
      await resumed;
    } catch (error) {
      // No sound; the program runs all the same.
    }
    // A test may tap the page's sound before the program makes any.
    if (audio && window.jibesterAudioTap) await window.jibesterAudioTap(audio.context, audio.output);
    const withAudio = await audioRunning();
    if (!withAudio) {
      audio = null;
      statusLine.textContent = "No sound: the browser did not start it";
    }
    events.length = 0;
    stats.firstPicture = null;
    state = "running";
    if (document.activeElement && document.activeElement !== document.body) {
      document.activeElement.blur();  // keys that would press a button go to the program
    }
    let status;
    try {
      status = await program.ccall("jibester_run", "number", ["number"], [withAudio ? 1 : 0],
                                   { async: true });
    } catch (error) {
      state = "failed";
      show(`The program stopped with an error: ${error}`, null);
      return;
    }
    state = "ended";
    api.status = status;
    restAudioWhenPlayedOut();
    show("The program has ended.", "Run it again");
    startButton.focus();
  }

  // Once the program has ended its last sound plays out; then the context rests.
  function restAudioWhenPlayedOut() {
    if (!audio || state !== "ended") return;
    const ms = page.audioRest();
    if (ms >= 0) setTimeout(restAudioWhenPlayedOut, ms);
  }

  function toggleFullscreen() {
    if (document.fullscreenElement) {
      document.exitFullscreen();
    } else if (stage.requestFullscreen) {
      stage.requestFullscreen().catch(() => {});
    }
  }

  function toggleMute() {
    muted = !muted;
    if (audio) {
      const gain = audio.output.gain;
      const now = audio.context.currentTime;
      gain.cancelScheduledValues(now);
      if (audio.context.state === "running") {
        // A fade of 5 ms rather than a cut, which would click in mid-note.
        gain.setValueAtTime(gain.value, now);
        gain.linearRampToValueAtTime(muted ? 0 : 1, now + 0.005);
      } else {
        gain.value = muted ? 0 : 1; // nothing plays, so nothing clicks
      }
    }
    muteButton.setAttribute("aria-pressed", muted ? "true" : "false");
    muteButton.textContent = muted ? "Sound on" : "Mute";
  }

  function saveScreenshot() {
    canvas.toBlob((blob) => {
      if (!blob) return;
      const link = document.createElement("a");
      link.href = URL.createObjectURL(blob);
      link.download = `jibester-${String(++screenshots).padStart(3, "0")}.png`;
      link.click();
      setTimeout(() => URL.revokeObjectURL(link.href), 10000);
    }, "image/png");
  }

  // --- wiring ---

  const api = {
    get state() { return state; },
    status: null,
    waitingForKey: false,
    stats,
    get audio() { return audio; },
  };
  window.jibester = api;

  window.addEventListener("keydown", onKeyDown);
  window.addEventListener("keyup", onKeyUp);
  window.addEventListener("blur", () => {
    if (state === "running") push({ kind: 3, code: "", key: "", mods: 0 });
  });
  window.addEventListener("resize", layout);
  document.addEventListener("fullscreenchange", layout);
  document.addEventListener("visibilitychange", onVisibilityChange);
  typing.addEventListener("input", onTypingInput);
  typing.addEventListener("compositionend", onCompositionEnd);
  overlay.addEventListener("click", () => start());
  startButton.addEventListener("click", (event) => {
    event.stopPropagation();
    start();
  });
  // Touching the screen brings up the on-screen keyboard. The mouse events a
  // touch would bring after it are kept away, since they would take the focus
  // from the text box again.
  stage.addEventListener("touchend", (event) => {
    if (state !== "running") return;
    event.preventDefault();
    resetTyping();
    typing.focus({ preventScroll: true });
  });
  fullscreenButton.addEventListener("click", toggleFullscreen);
  muteButton.addEventListener("click", toggleMute);
  screenshotButton.addEventListener("click", saveScreenshot);
  layout();

  createJibester({ page }).then((module) => {
    program = module;
    state = "ready";
    stats.ready = performance.now();
    show("", "Click or press a key to start");
  }, (error) => {
    state = "failed";
    show(`The program could not be loaded: ${error}`, null);
  });
})();
