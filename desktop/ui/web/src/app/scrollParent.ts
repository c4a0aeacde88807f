// The scroll area of the route a screen is drawn in, for lists that draw
// only the rows on screen.
//
//   const scroller = useContext(ScrollParent);

import { createContext } from "react";

export const ScrollParent = createContext<HTMLElement | null>(null);
