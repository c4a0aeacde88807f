// Pages of the makers' website the page links to.
export const PRIVACY_POLICY_URL = "https://quarrymint.example/legal/privacy";
