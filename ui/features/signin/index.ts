export { AuthGate, type AuthGateProps } from "./AuthGate";
export { SignInScreen, type SignInScreenProps } from "./SignInScreen";
export { NonProdBanner, type NonProdBannerProps } from "./NonProdBanner";
export { LockOverlay, type LockOverlayProps } from "./LockOverlay";
export { exchangeDesktopToken } from "./exchange";
export { followSignInLink, type SignInLinkEffects } from "./link";
