import "./signin.css";

export interface NonProdBannerProps {
  profile: string;
}

export function NonProdBanner({ profile }: NonProdBannerProps) {
  return (
    <div className="nonprod-banner" role="note">
      AUTH PROFILE: {String(profile).toUpperCase()} — NOT FOR PRODUCTION USE
    </div>
  );
}
