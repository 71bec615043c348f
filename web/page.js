// The page around the program: the canvas it draws on, the keys it reads, the
// sound it makes, what a screen reader hears of it, and the buttons of the
// page. The program runs on this thread; whenever it waits it yields here
// (page.wait), and it calls back for everything else through `page`.
"use strict";

(() => {
  const kSampleRate = 48000;
  // A restart after the sound ran dry lands this far ahead, so that it is
  // never scheduled in the past of the audio thread.
  const kRestartSeconds = 0.03;
  // A silent context rests this long after its last sound has played.
  const kRestAfterSeconds = 0.15;
  // Sound that has not started by then is given up, and the program runs silent.
  const kAudioStartMs = 600;
  // A key pressed on an on-screen keyboard deletes this, so Backspace is seen.
  const kTypingFill = " ";
  // Lines the screen reader's log keeps.
  const kSaidLines = 200;
  const kTitleText = "The title: white points and the words \"Morvane goes beyond....\", " +
                     "then a tunnel of 40 rectangles closing in on the name \"Morvane\", with a tune.";

  const stage = document.getElementById("stage");
  const canvas = document.getElementById("screen");
  const screenText = document.getElementById("screen-text");
  const said = document.getElementById("said");
  const typing = document.getElementById("typing");
  const intro = document.getElementById("intro");
  const message = document.getElementById("message");
  const startButton = document.getElementById("start");
  const bar = document.getElementById("bar");
  const muteButton = document.getElementById("mute");
  const recordButton = document.getElementById("record");
  const soundAgainButton = document.getElementById("sound-again");
  const againButton = document.getElementById("again");
  const statusLine = document.getElementById("status");

  const pictureBox = document.getElementById("picture");
  const cursorMark = document.getElementById("cursor");
  // The screen's layers: the screen with its blinking characters hidden,
  // and the same with them shown, which the page blinks over it.
  const layers = [makeLayer(canvas), makeLayer(document.getElementById("blinking"))];
  const picture = layers[0].picture;
  let cursorBox = null;   // the cursor in picture pixels, while it shows
  // What tests and measurements read.
  const stats = {
    ready: null,          // performance.now() when the program could start
    started: null,        // the click or key that started the last run
    firstPicture: null,   // performance.now() of the first picture of a run
    pictures: 0,          // putImageData calls
    wakeups: 0,           // the program's waits that ended
    keyToPicture: [],     // ms from a key event to the picture after it
  };
  let pendingKeyTime = null;

  let state = "loading";  // loading, ready, starting, running, ended, failed
  let program = null;     // the compiled module
  const events = [];
  let waiter = null;
  let audio = null;       // { context, output, resting } while sound runs
  let lateAudio = null;   // a context that did not start in time, and may yet
  // The end of what was scheduled, in frames of the clock that paces the
  // program: the AudioContext's while there is sound, the page's otherwise.
  let endFrame = 0;
  let muted = false;
  let screenshots = 0;
  let recording = null;   // { recorder, tap } while the Record button is down
  let recordings = 0;
  let told = null;        // the text screen as the screen reader last heard it
  let runStatus = "", soundStatus = "";

  // --- what the program calls ---

  const page = {
    present(layerNumber, pixels, width, height, x, y, boxWidth, boxHeight) {
      const layer = layers[layerNumber];
      const image = new ImageData(pixels, width, height);
      if (layer.picture.width !== width || layer.picture.height !== height) {
        layer.picture.width = width;
        layer.picture.height = height;
        layer.pictureDrawing.putImageData(image, 0, 0);
        layOut(layer);
        if (layerNumber === 0) placeCursor();
      } else {
        layer.pictureDrawing.putImageData(image, 0, 0, x, y, boxWidth, boxHeight);
        showPicture(layer, x, y, boxWidth, boxHeight);
      }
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
          ++stats.wakeups;
          resolve();
        };
        if (ms >= 0) timer = setTimeout(done, ms);
        waiter = done;
      });
    },

    // What blinks: the layer of blinking characters, and the cursor's box
    // of picture pixels (no width: none) in its colour.
    blink(textBlinks, x, y, width, height, rgb) {
      layers[1].canvas.style.visibility = textBlinks ? "visible" : "hidden";
      cursorBox = width > 0 ? { x, y, width, height } : null;
      cursorMark.style.background = `#${rgb.toString(16).padStart(6, "0")}`;
      placeCursor();
    },

    nextEvent() {
      return events.length > 0 ? events.shift() : null;
    },

    // Whether nobody sees the page, so the program's clock waits with it.
    // What was scheduled plays out meanwhile (see stopWhenPlayedOut).
    hidden() {
      return document.hidden;
    },

    // The text screen's rows and the cursor's place, or row -1 for the graphics screen.
    describe(text, cursorRow) {
      if (cursorRow < 0) {
        told = null;
        screenText.textContent = kTitleText;
        tell([kTitleText]);
        return;
      }
      const rows = text.split("\n").slice(0, -1);
      screenText.textContent = rows.join("\n").trim();
      tellNewLines(rows, cursorRow);
    },

    // Samples scheduled and not yet played.
    audioLead() {
      if (audio && audio.resting) wakeAudio();  // the program is about to sound
      return Math.max(0, endFrame - clockFrames());
    },

    // Nothing sounds and the program waits for a key: milliseconds until the
    // context may rest, or -1 once it does.
    audioRest() {
      if (!audio || audio.resting) return -1;
      const left = secondsUntilPlayedOut();
      if (left > 0) return Math.ceil(left * 1000);
      audio.resting = true;
      audio.context.suspend();
      return -1;
    },

    // Plays 16-bit samples right after the last ones, or a moment from now
    // when those have run out. Without sound they only move the page's clock.
    audioPlay(samples) {
      const now = clockFrames();
      if (endFrame < now) endFrame = Math.ceil(now + kRestartSeconds * kSampleRate);
      if (audio) {
        const context = audio.context;
        const buffer = context.createBuffer(1, samples.length, kSampleRate);
        const data = buffer.getChannelData(0);
        for (let i = 0; i < samples.length; ++i) data[i] = samples[i] / 32768;
        const source = context.createBufferSource();
        source.buffer = buffer;
        source.connect(audio.output);
        source.start(endFrame / kSampleRate);
      }
      endFrame += samples.length;
    },
  };

  // Until what was scheduled has played out, and a moment for the output after it.
  function secondsUntilPlayedOut() {
    return endFrame / kSampleRate + kRestAfterSeconds - audio.context.currentTime;
  }

  function clockFrames() {
    const seconds = audio ? audio.context.currentTime : performance.now() / 1000;
    return seconds * kSampleRate;
  }

  function wake() {
    if (waiter) waiter();
  }

  function push(event) {
    events.push(event);
    wake();
  }

  // --- the picture: the largest 4:3 box of the stage, sharp ---

  // A canvas on the page and the program's pixels it shows, at the screen's
  // own size; through `sharpened` where the enlargement is no whole number.
  // `sx` by `sy` are the whole-number steps, `exact` whether they alone make
  // the canvas's size.
  function makeLayer(shown) {
    const picture = document.createElement("canvas");
    picture.width = shown.width;
    picture.height = shown.height;
    const sharpened = document.createElement("canvas");
    return {
      canvas: shown, drawing: shown.getContext("2d", { alpha: false }),
      picture, pictureDrawing: picture.getContext("2d", { alpha: false }),
      sharpened, sharpenedDrawing: sharpened.getContext("2d", { alpha: false }),
      sx: 1, sy: 1, exact: true,
    };
  }

  // The box the stage gives the screen, in device pixels.
  const shownSize = { width: 1, height: 1 };

  function layout() {
    const ratio = window.devicePixelRatio || 1;
    const room = stage.getBoundingClientRect();
    const width = Math.max(1, Math.floor(room.width * ratio + 0.01));
    const height = Math.max(1, Math.floor(room.height * ratio + 0.01));
    shownSize.width = width;
    shownSize.height = height;
    if (width * 3 > height * 4) shownSize.width = Math.floor(height * 4 / 3);
    else shownSize.height = Math.floor(width * 3 / 4);
    pictureBox.style.width = `${shownSize.width / ratio}px`;
    pictureBox.style.height = `${shownSize.height / ratio}px`;
    for (const layer of layers) layOut(layer);
    placeCursor();
  }

  function layOut(layer) {
    const { canvas: shown, picture } = layer;
    const ratio = window.devicePixelRatio || 1;
    if (shown.width !== shownSize.width || shown.height !== shownSize.height) {
      shown.width = shownSize.width;
      shown.height = shownSize.height;
    }
    shown.style.width = `${shownSize.width / ratio}px`;
    shown.style.height = `${shownSize.height / ratio}px`;
    // Whole-number steps at least as large as the box; shrunk smoothly into
    // it unless they are the box.
    layer.sx = Math.max(1, Math.ceil(shownSize.width / picture.width));
    layer.sy = Math.max(1, Math.ceil(shownSize.height / picture.height));
    layer.exact = layer.sx * picture.width === shownSize.width &&
                  layer.sy * picture.height === shownSize.height;
    if (!layer.exact) {
      layer.sharpened.width = layer.sx * picture.width;
      layer.sharpened.height = layer.sy * picture.height;
    }
    showPicture(layer, 0, 0, picture.width, picture.height);
  }

  // Puts a box of a layer's picture on its canvas.
  function showPicture(layer, x, y, width, height) {
    const { sx, sy, picture, drawing, sharpened, sharpenedDrawing, canvas: shown } = layer;
    if (layer.exact) {
      drawing.imageSmoothingEnabled = false;
      drawing.drawImage(picture, x, y, width, height, x * sx, y * sy, width * sx, height * sy);
      return;
    }
    sharpenedDrawing.imageSmoothingEnabled = false;
    sharpenedDrawing.drawImage(picture, x, y, width, height, x * sx, y * sy, width * sx,
                               height * sy);
    // The box and a pixel around it, which the smoothing reaches into, on
    // whole pixels of the canvas.
    const fx = shown.width / picture.width, fy = shown.height / picture.height;
    const left = Math.floor(Math.max(0, x - 1) * fx);
    const top = Math.floor(Math.max(0, y - 1) * fy);
    const right = Math.ceil(Math.min(picture.width, x + width + 1) * fx);
    const bottom = Math.ceil(Math.min(picture.height, y + height + 1) * fy);
    const kx = sharpened.width / shown.width, ky = sharpened.height / shown.height;
    drawing.imageSmoothingEnabled = true;
    drawing.imageSmoothingQuality = "low";  // bilinear
    drawing.drawImage(sharpened, left * kx, top * ky, (right - left) * kx, (bottom - top) * ky,
                      left, top, right - left, bottom - top);
  }

  // The cursor over the screen, in CSS pixels.
  function placeCursor() {
    if (!cursorBox) {
      cursorMark.style.visibility = "hidden";
      return;
    }
    const ratio = window.devicePixelRatio || 1;
    const fx = shownSize.width / ratio / picture.width;
    const fy = shownSize.height / ratio / picture.height;
    cursorMark.style.left = `${cursorBox.x * fx}px`;
    cursorMark.style.top = `${cursorBox.y * fy}px`;
    cursorMark.style.width = `${cursorBox.width * fx}px`;
    cursorMark.style.height = `${cursorBox.height * fy}px`;
    cursorMark.style.visibility = "visible";
  }

  // --- what a screen reader hears ---

  function tell(lines) {
    for (const line of lines) {
      const entry = document.createElement("p");
      entry.textContent = line;
      said.append(entry);
    }
    while (said.childElementCount > kSaidLines) said.firstElementChild.remove();
  }

  // Tells the lines written since the screen reader last heard the screen:
  // those above the cursor, past the scrolling that moved the earlier ones
  // up; the line that was typed on, once it is done; and the cursor's line
  // when it is a new one (a question's prompt). A line being typed is not
  // told while it is typed, since the screen reader echoes the keys itself.
  function tellNewLines(rows, cursorRow) {
    const lines = [];
    let oldCursorRow = 0, toldOfCursorRow = null;
    if (told) {
      const was = told.rows, wasRow = told.cursorRow;
      let scrolled = 0;
      while (scrolled < wasRow &&
             !rows.slice(0, wasRow - scrolled).every((row, i) => row === was[i + scrolled])) {
        ++scrolled;
      }
      oldCursorRow = wasRow - scrolled;
      toldOfCursorRow = told.cursorText;
    }
    for (let row = oldCursorRow; row < cursorRow; ++row) {
      if (row === oldCursorRow && rows[row] === toldOfCursorRow) continue;
      if (rows[row].trim()) lines.push(rows[row]);
    }
    let cursorText = toldOfCursorRow;
    if (!told || cursorRow !== oldCursorRow) {
      cursorText = rows[cursorRow] || "";
      if (cursorText.trim()) lines.push(cursorText);
    }
    tell(lines);
    told = { rows, cursorRow, cursorText };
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

  // Keys the browser keeps: reloading, its tools, zoom, the system's and its
  // own shortcuts.
  function browserKeeps(event) {
    if (event.metaKey || event.code === "F5" || event.code === "F12") return true;
    if (!event.ctrlKey) return false;
    if (["+", "-", "=", "_", "0"].includes(event.key)) return true;
    if (["NumpadAdd", "NumpadSubtract", "Tab", "PageUp", "PageDown"].includes(event.code)) {
      return true;
    }
    return event.shiftKey && ["KeyI", "KeyJ", "KeyC"].includes(event.code);
  }

  // The page's own keys, which the PC never gets; null for any other.
  function pageAction(event) {
    const shiftOrAlt = event.shiftKey || event.altKey || event.metaKey;
    if (shiftOrAlt) return null;
    if (event.code === "F11" && !event.ctrlKey) return toggleFullscreen;
    if (event.code === "F8" && event.ctrlKey) return toggleMute;
    if (event.code === "F6" && !event.ctrlKey) return toggleBarFocus;
    return null;
  }

  function onKeyDown(event) {
    if (browserKeeps(event)) return;
    const action = pageAction(event);
    if (action) {
      event.preventDefault();
      if (!event.repeat) action();
      return;
    }
    // The page's buttons take their own keys while one has the focus.
    if (bar.contains(document.activeElement)) return;
    if (state === "ready") {
      // Tab moves the focus, Enter and Space press the focused button.
      if (isModifier(event) || event.code === "Tab" ||
          (document.activeElement === startButton && ["Enter", "Space"].includes(event.code))) {
        return;
      }
      event.preventDefault();
      start();
      return;
    }
    if (state !== "running") return;
    // An input method or on-screen keyboard: the text comes as input.
    if (event.isComposing || event.keyCode === 229) return;
    event.preventDefault();
    pendingKeyTime = event.timeStamp;
    push({ kind: 0, code: event.code, key: event.key, mods: modifiers(event) });
  }

  function onKeyUp(event) {
    if (state !== "running" || bar.contains(document.activeElement)) return;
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

  // Whether `context` runs within `ms`. A resume that never settles, or a
  // context that stays suspended (no output device), counts as no.
  function runsWithin(context, ms) {
    if (context.state === "running") return Promise.resolve(true);
    return new Promise((resolve) => {
      const timer = setTimeout(() => resolve(false), ms);
      context.addEventListener("statechange", () => {
        if (context.state === "running") {
          clearTimeout(timer);
          resolve(true);
        }
      });
      context.resume().catch(() => {});
    });
  }

  // Sound needs the person's gesture: this is called inside its handler.
  // Resolves to why there is no sound, or null when there is. A context that
  // starts running later still brings its sound into the run.
  async function openAudio() {
    if (audio) {
      audio.resting = false;
      if (await runsWithin(audio.context, kAudioStartMs)) return null;
      dropAudio();
      return "the browser did not start its audio";
    }
    if (lateAudio) lateAudio.context.close().catch(() => {});
    lateAudio = null;
    const Context = window.AudioContext || window.webkitAudioContext;
    if (!Context) return "this browser has no Web Audio";
    let context;
    try {
      context = new Context({ sampleRate: kSampleRate });
    } catch (error) {
      return `the browser refused its audio (${error.message || error})`;
    }
    const output = context.createGain();
    output.gain.value = muted ? 0 : 1;
    output.connect(context.destination);
    const candidate = { context, output, resting: false };
    if (await runsWithin(context, kAudioStartMs)) {
      useAudio(candidate);
      return null;
    }
    lateAudio = candidate;
    context.addEventListener("statechange", () => {
      if (lateAudio !== candidate || context.state !== "running") return;
      lateAudio = null;
      useAudio(candidate);
      showSound(null);
    });
    return "the browser's audio did not start (is there an output device?)";
  }

  function useAudio(candidate) {
    candidate.context.addEventListener("statechange", wake);  // see page.hidden
    candidate.output.gain.value = muted ? 0 : 1;
    audio = candidate;
    endFrame = 0;  // frames of the new clock from here on
    wake();
  }

  function dropAudio() {
    if (!audio) return;
    audio.context.close().catch(() => {});
    audio = null;
    endFrame = 0;
  }

  function showSound(whyNot) {
    soundAgainButton.hidden = !whyNot;
    soundStatus = whyNot ? `No sound: ${whyNot}.` : "";
    showStatus();
  }

  async function trySoundAgain() {
    soundStatus = "Starting the sound\u2026";
    showStatus();
    showSound(await openAudio());
  }

  function onVisibilityChange() {
    // A hidden page's clock stands still, and the program's with it.
    if (audio && state === "running" && !audio.resting) {
      if (document.hidden) stopWhenPlayedOut(); else audio.context.resume();
    }
    wake();
  }

  // A hidden page's context stops once its sound has played out. Stopped
  // earlier, the browser may start the sound scheduled next against a moved
  // clock on resuming, over the end of what was playing.
  function stopWhenPlayedOut() {
    if (!audio || audio.resting || !document.hidden || state !== "running") return;
    const left = secondsUntilPlayedOut();
    if (left > 0 && audio.context.state === "running") {
      setTimeout(stopWhenPlayedOut, Math.ceil(left * 1000));
    } else {
      audio.context.suspend();
    }
  }

  // --- running the program ---

  // The status line: how the run stands, and the sound's trouble if any.
  function setStatus(text) {
    runStatus = text;
    showStatus();
  }

  function showStatus() {
    statusLine.textContent = [runStatus, soundStatus].filter(Boolean).join(" ");
  }

  function showIntro(text, buttonText) {
    message.textContent = text;
    startButton.hidden = !buttonText;
    if (buttonText) startButton.textContent = buttonText;
    intro.hidden = false;
  }

  async function start() {
    if (state !== "ready" && state !== "ended") return;
    state = "starting";
    stats.started = performance.now();
    intro.hidden = true;
    againButton.hidden = true;
    setStatus("");
    const whyNoSound = await openAudio();
    showSound(whyNoSound);
    // A test may tap the page's sound before the program makes any.
    if (audio && window.jibesterAudioTap) await window.jibesterAudioTap(audio.context, audio.output);
    events.length = 0;
    stats.firstPicture = null;
    told = null;
    state = "running";
    canvas.focus({ preventScroll: true });  // keys that would press a button go to the program
    let status;
    try {
      status = await program.ccall("jibester_run", "number", [], [], { async: true });
    } catch (error) {
      state = "failed";
      setStatus(`The program stopped with an error: ${error}`);
      return;
    }
    state = "ended";
    api.status = status;
    if (recording) recording.recorder.stop();
    restAudioWhenPlayedOut();
    // The last screen stays in full view; the end is told below it.
    setStatus("The program has ended.");
    againButton.hidden = false;
    againButton.focus();
  }

  // Once the program has ended its last sound plays out; then the context rests.
  function restAudioWhenPlayedOut() {
    if (!audio || state !== "ended") return;
    const ms = page.audioRest();
    if (ms >= 0) setTimeout(restAudioWhenPlayedOut, ms);
  }

  function toggleFullscreen() {
    if (document.fullscreenElement) {
      document.exitFullscreen().catch(() => {});
    } else if (document.documentElement.requestFullscreen) {
      document.documentElement.requestFullscreen().catch(() => {});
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
    muteButton.textContent = muted ? "Sound on (Ctrl+F8)" : "Mute (Ctrl+F8)";
  }

  // F6: to the first of the page's buttons, and back to the program.
  function toggleBarFocus() {
    if (bar.contains(document.activeElement)) {
      if (state === "running") canvas.focus({ preventScroll: true });
      else if (!intro.hidden && !startButton.hidden) startButton.focus();
      else document.activeElement.blur();
      return;
    }
    const first = [...bar.querySelectorAll("button")].find((button) => !button.hidden);
    if (first) first.focus();
  }

  // The screen as the capture saves it: blinking characters shown, no cursor.
  function saveScreenshot() {
    const blinking = layers[1].canvas.style.visibility === "visible";
    (blinking ? layers[1].picture : picture).toBlob((blob) => {
      if (blob) download(blob, `jibester-${String(++screenshots).padStart(3, "0")}.png`);
    }, "image/png");
  }

  function download(blob, name) {
    const link = document.createElement("a");
    link.href = URL.createObjectURL(blob);
    link.download = name;
    link.click();
    setTimeout(() => URL.revokeObjectURL(link.href), 10000);
  }

  function showRecording(on) {
    recordButton.setAttribute("aria-pressed", on ? "true" : "false");
    recordButton.textContent = on ? "Stop recording" : "Record";
  }

  // The canvas's pictures and the page's sound, from the press to the next
  // press or the program's end, as a WebM download.
  function toggleRecording() {
    canvas.focus({ preventScroll: true });  // keys go on to the program
    if (recording) {
      recording.recorder.stop();
      return;
    }
    if (!window.MediaRecorder || !canvas.captureStream) {
      setStatus("This browser cannot record video.");
      return;
    }
    const stream = canvas.captureStream(60);
    let tap = null;
    if (audio) {
      tap = audio.context.createMediaStreamDestination();
      audio.output.connect(tap);
      for (const track of tap.stream.getAudioTracks()) stream.addTrack(track);
    }
    const type = ["video/webm;codecs=vp9,opus", "video/webm;codecs=vp8,opus", "video/webm"]
      .find((t) => MediaRecorder.isTypeSupported(t));
    const recorder = new MediaRecorder(stream, type ? { mimeType: type } : undefined);
    const chunks = [];
    recorder.addEventListener("dataavailable", (event) => {
      if (event.data.size > 0) chunks.push(event.data);
    });
    recorder.addEventListener("stop", () => {
      if (tap) audio.output.disconnect(tap);
      for (const track of stream.getTracks()) track.stop();
      recording = null;
      showRecording(false);
      download(new Blob(chunks, { type: "video/webm" }),
               `jibester-${String(++recordings).padStart(3, "0")}.webm`);
    });
    recorder.start(1000);
    recording = { recorder, tap };
    showRecording(true);
  }

  // --- wiring ---

  const api = {
    get state() { return state; },
    status: null,
    waitingForKey: false,
    stats,
    picture,
    get audio() { return audio; },
  };
  window.jibester = api;

  // The bar's buttons and what they do; a new one needs its element in
  // index.html and a line here.
  const barButtons = {
    fullscreen: toggleFullscreen,
    mute: toggleMute,
    screenshot: saveScreenshot,
    record: toggleRecording,
    "sound-again": trySoundAgain,
    again: () => start(),
  };
  for (const [id, action] of Object.entries(barButtons)) {
    document.getElementById(id).addEventListener("click", action);
  }

  window.addEventListener("keydown", onKeyDown);
  window.addEventListener("keyup", onKeyUp);
  window.addEventListener("blur", () => {
    if (state === "running") push({ kind: 3, code: "", key: "", mods: 0 });
  });
  new ResizeObserver(layout).observe(stage);
  window.addEventListener("resize", layout);  // the device pixel ratio (zoom) too
  document.addEventListener("visibilitychange", onVisibilityChange);
  typing.addEventListener("input", onTypingInput);
  typing.addEventListener("compositionend", onCompositionEnd);
  intro.addEventListener("click", () => start());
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
  layout();

  if (location.protocol === "file:") {
    state = "failed";
    showIntro("This page must be served, not opened as a file: run \u201cmake serve\u201d and " +
              "open the address it prints, or serve its folder with any static web server " +
              "(such as \u201cpython3 -m http.server\u201d).", null);
    return;
  }
  // After one visit the page works without the network.
  if ("serviceWorker" in navigator) {
    navigator.serviceWorker.register("service-worker.js").catch(() => {});
  }

  createJibester({ page }).then((module) => {
    program = module;
    state = "ready";
    stats.ready = performance.now();
    const touch = window.matchMedia("(pointer: coarse)").matches;
    showIntro("", touch ? "Tap or press a key to start" : "Click or press a key to start");
    startButton.focus();
  }, (error) => {
    state = "failed";
    showIntro(`The program could not be loaded: ${error.message || error}`, null);
  });
})();
