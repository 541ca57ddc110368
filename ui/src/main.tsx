import "@/index.css";
import { startWindow } from "@/app/start";

startWindow();
