import { forwardRef } from "react";
import { Button, type ButtonProps } from "@/components/ui/button";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/components/ui/tooltip";

/**
 * A kit button with a tooltip. The wrapper keeps the tooltip working while the
 * button is disabled; give icon-only buttons an `aria-label`.
 */
export const TipButton = forwardRef<HTMLButtonElement, ButtonProps & { tip: string }>(({ tip, ...props }, ref) => (
  <Tooltip>
    <TooltipTrigger asChild>
      <span className="inline-flex">
        <Button ref={ref} {...props} />
      </span>
    </TooltipTrigger>
    <TooltipContent>{tip}</TooltipContent>
  </Tooltip>
));
TipButton.displayName = "TipButton";
