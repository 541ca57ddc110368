// Starts the stand-in AI service process and scripts it over its control API.
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));

export function standinBinary() {
  const fromEnv = process.env.QUORVEL_STANDIN_BIN;
  if (fromEnv) return fromEnv;
  const guess = path.resolve(here, "../../../build/tests/standin/quorvel-standin");
  if (fs.existsSync(guess)) return guess;
  throw new Error("set QUORVEL_STANDIN_BIN to the quorvel-standin executable");
}

/** Launches quorvel-standin on a random loopback port; resolves once it listens. */
export async function launchStandin({ key } = {}) {
  const args = ["--exit-on-stdin-close"];
  if (key) args.push("--key", key);
  const child = spawn(standinBinary(), args, { stdio: ["pipe", "pipe", "inherit"] });
  const port = await new Promise((resolve, reject) => {
    let out = "";
    const timer = setTimeout(() => reject(new Error("stand-in did not print its port")), 10_000);
    child.stdout.on("data", (d) => {
      out += d;
      const line = out.split("\n")[0];
      if (out.includes("\n")) {
        clearTimeout(timer);
        resolve(Number(line.trim()));
      }
    });
    child.on("exit", (code) => reject(new Error(`stand-in exited with ${code}`)));
  });
  const baseUrl = `http://127.0.0.1:${port}`;
  const control = async (method, route, body) => {
    const res = await fetch(`${baseUrl}/__control/${route}`, {
      method,
      headers: body === undefined ? {} : { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    if (!res.ok) throw new Error(`control ${route}: ${res.status} ${await res.text()}`);
    return res.json();
  };
  return {
    baseUrl,
    /** Scripts one route: response {status, body | pieces | sse, delay_ms, ...}. */
    script: (method, routePath, response, once = false) =>
      control("POST", "script", { method, path: routePath, once, response }),
    sttScript: (script) => control("POST", "stt_script", script),
    sttSessions: () => control("GET", "stt_sessions"),
    requests: () => control("GET", "requests"),
    reset: () => control("POST", "reset", {}),
    close() {
      child.stdin.end();
      child.kill("SIGTERM");
    },
  };
}

/** The answer requests (chat completions) among the requests the stand-in recorded. */
export function answerRequests(requests) {
  return requests.filter((r) => r.method === "POST" && r.path === "/v1/chat/completions");
}
