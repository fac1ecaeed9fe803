export { ChatStream, type ChatStreamProps } from "./ChatStream";
