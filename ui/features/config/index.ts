export { ConfigModal, type ConfigModalProps } from "./ConfigModal";
